"""The JSON Schemas that editors use agree with the loader on the examples and on bad input."""

import json

import jsonschema
import pytest
from corvel_sim._native import Scene, SceneError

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


def sensor_change(**keys):
    """The minimal scene with one distance sensor that has `keys`."""
    return change(lambda s: s["robot"].update(
        sensors={"0": {"kind": "distance", "range_cm": 80, **keys}}))


def change(edit):
    scene = minimal()
    edit(scene)
    return scene


def with_zone(goal):
    """The minimal scene with a zone named garage and `goal`."""
    scene = minimal()
    scene["table"]["zones"] = [{"name": "garage", "from_cm": [150, 60], "to_cm": [190, 95]}]
    scene["goal"] = goal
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
        change(lambda s: s.update(imperfections={"start_pose": {"x_spread_cm": -1}})),
        change(lambda s: s.update(imperfections={"distance_sensors": {"dropout_probability": 1.5}})),
        change(lambda s: s.update(imperfections={"line_sensors": {"flip_probability": -0.1}})),
        change(lambda s: s.update(imperfections={"wheels": {"slip": 2}})),
        change(lambda s: s.update(imperfections={"wheels": {"slipp": 0.1}})),
        change(lambda s: s.update(imperfections={"gearbox": {}})),
        change(lambda s: s["table"].update(zones=[{"from_cm": [0, 0], "to_cm": [10, 10]}])),
        change(lambda s: s["table"].update(zones=[{"name": "a", "from_cm": [0, 0]}])),
        with_zone({"within_s": 3}),
        with_zone({"reach": "garage", "end_inside": "garage"}),
        with_zone({"end_inside": "garage", "within_s": 20}),
        with_zone({"reach": "garage", "inside": "center"}),
        with_zone({"reach": "garage", "max_wall_contacts": -1}),
        change(lambda s: s.update(name="Arena\x1b[2J")),
        change(lambda s: s["robot"].update(sensors={"0": {"kind": "line", "label": "a\nb"}})),
        change(lambda s: s["table"].update(
            zones=[{"name": "ga\x00rage", "from_cm": [0, 0], "to_cm": [10, 10]}])),
        change(lambda s: s["table"].update(
            zones=[{"name": "garage\x9b", "from_cm": [0, 0], "to_cm": [10, 10]}])),
        with_zone({"reach": "garage\x7f"}),
        # Paint and line-sensor optics.
        change(lambda s: s["table"].update(colour=[1, 1])),
        change(lambda s: s["table"].update(colour=[1, 1.6, 1])),
        change(lambda s: s["table"].update(areas=[{"points_cm": [[0, 0], [10, 0]]}])),
        change(lambda s: s["table"].update(areas=[{"from_cm": [0, 0]}])),
        change(lambda s: s["table"].update(
            areas=[{"from_cm": [0, 0], "to_cm": [5, 5], "colour": [0, 0, -0.1]}])),
        change(lambda s: s["table"].update(arcs=[{"centre_cm": [50, 50], "radius_cm": 0,
                                                  "from_rad": 0, "to_rad": 1, "width_cm": 2}])),
        change(lambda s: s["table"].update(arcs=[{"centre_cm": [50, 50], "radius_cm": 10,
                                                  "from_rad": 0, "to_rad": 1}])),
        change(lambda s: s["robot"].update(sensors={"0": {"kind": "line", "filter": "yellow"}})),
        change(lambda s: s["robot"].update(sensors={"0": {"kind": "line", "spot_cm": -1}})),
        change(lambda s: s["robot"].update(sensors={"0": {"kind": "line", "spot_cm": 31}})),
        sensor_change(filter="red"),
        # Distance-sensor models.
        sensor_change(model="ir_10_90cm"),
        sensor_change(curve=[[10, 500]]),
        sensor_change(curve=[[10, 500], [20, 1024]]),
        sensor_change(model="ir_10_80cm", curve=[[10, 500], [20, 400]]),
        sensor_change(model="ir_10_80cm", nothing_raw=3),
        sensor_change(curve=[[10, 500], [20, 400]], reference_v=3.3),
        sensor_change(noise_model="quadratic"),
        sensor_change(noise_model={"sd_cm": 1}),
        sensor_change(beam_deg=181),
        change(lambda s: s["robot"].update(sensors={"0": {"kind": "line", "model": "ir_4_30cm"}})),
        change(lambda s: s.update(imperfections={"distance_sensors": {"spike_probability": 2}})),
    ],
)
def test_schema_refuses_what_the_loader_refuses(scene):
    assert not validator("scene.schema.json").is_valid(scene)
    with pytest.raises(SceneError):
        Scene.parse(json.dumps(scene), "scene.json")


def test_a_scene_with_every_block_is_valid_for_both():
    scene = with_zone({"reach": "garage", "inside": "centre", "within_s": 20,
                       "max_wall_contacts": 0})
    scene["imperfections"] = {
        "start_pose": {"x_spread_cm": 1, "y_spread_cm": 1, "theta_spread_rad": 0.035},
        "motors": {"gain_spread": 0.01, "dead_band_rad_per_s": 0.8},
        "wheels": {"slip": 0.02, "turn_scrub": 1},
        "distance_sensors": {"noise_cm": 0.5, "dropout_probability": 0},
        "line_sensors": {"edge_band_cm": 0.6, "noise_raw": 12, "flip_probability": 1},
        "sleep": {"late_min_s": 0.0001, "late_spread_s": 0.0004},
    }
    validator("scene.schema.json").validate(scene)
    Scene.parse(json.dumps(scene), "scene.json")


@pytest.mark.parametrize("name", ["Küche\u00a0links", "\u0100rea", "robot \U0001f916 ~"])
def test_names_without_control_characters_are_valid_for_both(name):
    scene = with_zone({"reach": name})
    scene["name"] = name
    scene["table"]["zones"][0]["name"] = name
    scene["robot"]["sensors"] = {"0": {"kind": "line", "label": name}}
    validator("scene.schema.json").validate(scene)
    assert Scene.parse(json.dumps(scene), "scene.json").label == name


def test_a_painted_scene_with_every_sensor_model_is_valid_for_both():
    scene = minimal()
    scene["table"].update(
        colour=[0.85, 0.85, 0.85],
        lines=[{"from_cm": [0, 10], "to_cm": [100, 10], "width_cm": 2, "colour": [0, 0, 0.2]}],
        areas=[{"points_cm": [[0, 0], [10, 0], [5, 8]], "colour": [0.1, 0.45, 0.15]},
               {"from_cm": [20, 20], "to_cm": [30, 25], "colour": [1.4, 1.4, 1.4]}],
        arcs=[{"centre_cm": [50, 50], "radius_cm": 20, "from_rad": 0, "to_rad": -1.5,
               "width_cm": 2, "colour": [1, 0, 0]}])
    scene["robot"]["sensors"] = {
        "0": {"kind": "line", "filter": "green", "spot_cm": 0.8, "dark_reads_high": True},
        "1": {"kind": "distance", "range_cm": 80, "model": "ir_10_80cm", "reference_v": 3.3,
              "noise_model": "none", "sample_period_s": 0, "beam_deg": 10},
        "2": {"kind": "distance", "range_cm": 30, "curve": [[4, 600], [30, 90]],
              "nothing_raw": 40, "noise_model": {"sd_cm": 0.5, "at_cm": 20},
              "sample_period_s": 0.02},
        "3": {"kind": "distance", "range_cm": 80, "model": "standard", "beam_deg": 5},
    }
    scene["imperfections"] = {"distance_sensors": {"spike_probability": 0.01}}
    validator("scene.schema.json").validate(scene)
    Scene.parse(json.dumps(scene), "scene.json")


def test_minimal_scene_is_valid():
    validator("scene.schema.json").validate(minimal())


def loader_accepts_scene(scene):
    from corvel_sim import SceneError, _native
    try:
        _native.Scene.parse(json.dumps(scene), "edge.json")
    except SceneError:
        return False
    return True


def loader_accepts_program(program, tmp_path):
    from corvel_sim import SceneError, _native
    path = tmp_path / "edge.program.json"
    path.write_text(json.dumps(program))
    try:
        _native.DriveProgram.load(str(path))
    except SceneError:
        return False
    return True


def sensor(**keys):
    return lambda s: s["robot"].update(sensors={"0": {"kind": "distance", "range_cm": 80, **keys}})


def wall(start, end):
    return lambda s: s["table"].update(walls=[{"from_cm": start, "to_cm": end}])


# Each bound with the largest value it accepts and a value just beyond.
SCENE_BOUNDS = [
    (lambda s: s["robot"].update(width_cm=1e6), True),
    (lambda s: s["robot"].update(width_cm=1000000.01), False),
    (lambda s: s["robot"].update(length_cm=-1e-300), False),
    (lambda s: s["robot"]["start_pose"].update(x_cm=-1e6), True),
    (lambda s: s["robot"]["start_pose"].update(y_cm=-1000001), False),
    (lambda s: s["robot"]["start_pose"].update(theta_rad=-1000), True),
    (lambda s: s["robot"]["start_pose"].update(theta_rad=1000.5), False),
    (lambda s: s["robot"].update(pivot_x_cm=1e6, pivot_y_cm=-1e6), True),
    (lambda s: s["robot"].update(wheel_radius_m=10, track_width_m=10, wheelbase_m=10), True),
    (lambda s: s["robot"].update(track_width_m=10.5), False),
    (lambda s: s["robot"].update(time_constant_s=1000), True),
    (lambda s: s["robot"].update(time_constant_s=1001), False),
    (lambda s: s["robot"].update(viscous_friction_per_s=1e6, coulomb_friction_rad_per_s2=1e6),
     True),
    (lambda s: s["robot"].update(coulomb_friction_rad_per_s2=2e6), False),
    (sensor(range_cm=1e6, mount_x_cm=-1e6, mount_angle_rad=1000), True),
    (sensor(mount_angle_rad=-1001), False),
    (sensor(range_cm=1e7), False),
    (wall([1e6, -1e6], [0, 0]), True),
    (wall([0, 0], [0, 1e7]), False),
    (lambda s: s["table"].update(width_cm=1e6, height_cm=1e6), True),
]


@pytest.mark.parametrize("edit, accepted", SCENE_BOUNDS)
def test_schema_and_loader_agree_on_the_bounds_of_every_number(edit, accepted):
    scene = change(edit)
    assert validator("scene.schema.json").is_valid(scene) is accepted
    assert loader_accepts_scene(scene) is accepted


@pytest.mark.parametrize(
    "phase, accepted",
    [
        ({"duration_s": 1e-300, "motor_speeds_rad_s": [1e4, -1e4, 0, 0]}, True),
        ({"duration_s": 1e6, "motor_speeds_rad_s": [0, 0, 0, 0]}, True),
        ({"duration_s": 1000001, "motor_speeds_rad_s": [0, 0, 0, 0]}, False),
        ({"duration_s": 0, "motor_speeds_rad_s": [0, 0, 0, 0]}, False),
        ({"duration_s": 1, "motor_speeds_rad_s": [0, -10001, 0, 0]}, False),
    ],
)
def test_program_schema_and_loader_agree_on_the_bounds(tmp_path, phase, accepted):
    program = {"phases": [phase]}
    assert validator("program.schema.json").is_valid(program) is accepted
    assert loader_accepts_program(program, tmp_path) is accepted
