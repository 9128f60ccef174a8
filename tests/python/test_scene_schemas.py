"""The JSON Schemas that editors use agree with the loader on the examples and on bad input."""

import json

import jsonschema
import pytest

from conftest import ROOT

DOCS = ROOT / "docs"
SCENES = ROOT / "examples" / "scenes"


def validator(name):
    schema = json.loads((DOCS / name).read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


@pytest.mark.parametrize("path", sorted(SCENES.glob("*.json")), ids=lambda p: p.name)
def test_examples_are_valid(path):
    schema = "program.schema.json" if ".program." in path.name else "scene.schema.json"
    validator(schema).validate(json.loads(path.read_text()))


def minimal():
    return {
        "robot": {"width_cm": 16, "length_cm": 20, "wheel_radius_m": 0.03,
                  "track_width_m": 0.14, "drive_mode": "differential", "time_constant_s": 0.1,
                  "start_pose": {"x_cm": 50, "y_cm": 50, "theta_rad": 0}},
        "table": {"width_cm": 200, "height_cm": 100},
    }


def change(edit):
    scene = minimal()
    edit(scene)
    return scene


@pytest.mark.parametrize(
    "scene",
    [
        change(lambda s: s["robot"].pop("wheel_radius_m")),
        change(lambda s: s["robot"].update(wheel_radus_m=0.03)),
        change(lambda s: s["robot"].update(width_cm="16")),
        change(lambda s: s["table"].update(width_cm=-1)),
        change(lambda s: s["robot"].update(motor_slots=[0, 4])),
        change(lambda s: s["robot"].update(motor_slots=[0, 1, 2, 3])),
        change(lambda s: s["robot"].update(drive_mode="mecanum")),
        change(lambda s: s["robot"].update(sensors={"256": {"kind": "line"}})),
        change(lambda s: s["robot"].update(sensors={"03": {"kind": "line"}})),
        change(lambda s: s["robot"].update(sensors={"3": {"kind": "distance"}})),
        change(lambda s: s["robot"].update(sensors={"3": {"kind": "line", "range_cm": 5}})),
        change(lambda s: s.update(platform={"analog_values": {"6": 1}})),
        change(lambda s: s.update(platform={"analog_values": {"2": 1024}})),
        change(lambda s: s["robot"]["start_pose"].update(x_cm=1e39)),
    ],
)
def test_schema_refuses_what_the_loader_refuses(scene):
    assert not validator("scene.schema.json").is_valid(scene)


def test_minimal_scene_is_valid():
    validator("scene.schema.json").validate(minimal())
