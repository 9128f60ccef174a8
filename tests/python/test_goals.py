"""A scene's zones and goal from the outside: sim.goal and sim.in_zone, the summary, the
command's exit code, and the zones in the pictures."""

from __future__ import annotations

import json
import os
import subprocess
import time
import xml.etree.ElementTree as ET

import pytest

from conftest import ROOT
from corvel_sim import Simulation

SCENES = ROOT / "examples" / "scenes"
SIM = os.environ.get("CORVEL_SIM")
SVG = "{http://www.w3.org/2000/svg}"


def scene_with(goal: dict | None, zones=None) -> str:
    """The wall approach (robot at x 30 heading +x, a wall at x 188) with zones and a goal."""
    scene = json.loads((SCENES / "wall-approach.json").read_text())
    scene["table"]["zones"] = zones if zones is not None else [
        {"name": "stop", "from_cm": [140, 40], "to_cm": [186, 80]},
        {"name": "start", "from_cm": [0, 40], "to_cm": [50, 80]},
        {"name": "behind", "from_cm": [200, 40], "to_cm": [230, 80]}]
    if goal is not None:
        scene["goal"] = goal
    return json.dumps(scene)


def drive_at(speed: float, seconds: float):
    def program(drive):
        from tovana.hal import ChassisVelocity
        drive.apply_command(ChassisVelocity(vx=speed), 0.02)
        time.sleep(seconds)
        drive.hard_stop()
        time.sleep(1.0)
    return program


@pytest.mark.parametrize("goal, speed, seconds, status, why", [
    ({"reach": "stop"}, 0.3, 5.0, "met", ""),
    ({"reach": "stop", "within_s": 2}, 0.3, 5.0, "missed", "did not reach stop within 2 s"),
    ({"reach": "behind", "max_wall_contacts": 0}, 0.5, 6.0, "missed", "wall contact"),
    ({"end_inside": "start"}, 0.0, 1.0, "met", ""),
    ({"end_inside": "stop"}, 0.0, 1.0, "missed", "ended outside stop"),
])
def test_the_goal_is_judged_on_every_step_and_at_the_end(goal, speed, seconds, status, why):
    with Simulation.from_json(scene_with(goal), name="goal.json") as sim:
        sim.run(drive_at(speed, seconds), seconds=10)
        judged = sim.goal
        assert judged is not None and judged.status == status, judged
        assert why in judged.why_missed
        if status == "met" and "reach" in goal:
            assert judged.met_at is not None and 0 < judged.met_at < seconds
        assert judged.description.startswith(("reach ", "end inside "))


def test_in_zone_by_footprint_or_centre_and_unknown_zones():
    zones = [{"name": "edge", "from_cm": [20, 40], "to_cm": [34, 80]}]
    with Simulation.from_json(scene_with(None, zones), name="zones.json") as sim:
        assert sim.goal is None
        # The robot (18 cm long, pose 3 cm behind the centre) starts at x 30: its centre at 33
        # lies in the zone, its nose at 42 does not.
        assert sim.in_zone("edge", whole_footprint=False)
        assert not sim.in_zone("edge")
        with pytest.raises(ValueError, match='no zone named "garage": the scene\'s zones are '
                                             'edge'):
            sim.in_zone("garage")


@pytest.mark.skipif(not SIM, reason="CORVEL_SIM (the corvel-sim binary) is not set")
@pytest.mark.parametrize("goal, code, line", [
    ({"reach": "stop"}, 0, "goal        met at "),
    ({"reach": "stop", "within_s": 1}, 3,
     "goal        missed: did not reach stop within 1 s (reach stop within 1 s, the whole "
     "footprint inside)"),
])
def test_the_command_says_how_the_goal_went_and_exits_3_when_missed(tmp_path, goal, code, line):
    scene = tmp_path / "goal.json"
    scene.write_text(scene_with(goal))
    result = subprocess.run([SIM, "run", scene, ROOT / "examples" / "programs" /
                             "wall_approach.py", "--svg", tmp_path / "run.svg"],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == code, result.stderr
    assert any(out.startswith(line) for out in result.stdout.splitlines()), result.stdout
    drawn = ET.parse(tmp_path / "run.svg").getroot()
    caption = [t.text for t in drawn.iter(f"{SVG}text") if t.get("class") == "label"][0]
    assert caption.endswith("; goal met at 3.560 s" if code == 0 else
                            "; goal missed: did not reach stop within 1 s"), caption
    zones = drawn.findall(f".//{SVG}rect[@class='zone']")
    names = [t.text for t in drawn.iter(f"{SVG}text") if t.get("class") == "zone-name"]
    assert len(zones) == 3 and names == ["stop", "start", "behind"]
