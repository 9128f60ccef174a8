"""corvel-sim's reports and exit codes however a run ends: a finished run, a program's
sys.exit, an exception, Ctrl-C and SIGTERM (real signals to a real process), a program that
swallows the end of its run, and outputs that would overwrite the run's own inputs."""

from __future__ import annotations

import csv
import os
import re
import signal
import stat
import subprocess
import time
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from conftest import ROOT

SIM = os.environ.get("CORVEL_SIM")
SCENES = ROOT / "examples" / "scenes"
ARENA = SCENES / "arena-slide.json"

# Signals sent a fixed time after a start, and stall bounds: timing that needs the machine alone.
pytestmark = [pytest.mark.skipif(not SIM, reason="CORVEL_SIM (the corvel-sim binary) is not set"),
              pytest.mark.alone]


def sim(*args, cwd=None, timeout=120):
    return subprocess.run([SIM, *map(str, args)], capture_output=True, text=True,
                          timeout=timeout, cwd=cwd)


def program(folder: Path, body: str, name: str = "program.py") -> Path:
    path = folder / name
    path.write_text("import sys\nimport time\n\n" + body)
    return path


@pytest.fixture
def previous(tmp_path):
    """Reports of an earlier run, which a new run replaces whole or leaves alone."""
    paths = {kind: tmp_path / f"run.{kind}" for kind in ("csv", "svg", "html")}
    for path in paths.values():
        path.write_text("an earlier report\n")
        path.chmod(0o640)  # the user's choice, which a new report keeps
    return paths


def report_args(paths):
    return [arg for kind, path in paths.items() for arg in (f"--{kind}", path)]


def assert_complete_reports(paths, steps):
    with open(paths["csv"], newline="") as handle:
        rows = list(csv.DictReader(handle))
    assert len(rows) == steps
    ET.parse(paths["svg"])  # whole XML
    assert paths["html"].read_text().rstrip().endswith("</html>")
    leftovers = [p.name for p in paths["csv"].parent.iterdir() if p.name.endswith(".part")]
    assert leftovers == []
    assert {stat.S_IMODE(path.stat().st_mode) for path in paths.values()} == {0o640}


@pytest.mark.parametrize("body, code, ended, message", [
    ("def main(drive):\n    time.sleep(0.5)\n    return 'parked'\n", 0,
     "the program returned at 0.500 s, returning 'parked'", None),
    ("def main(drive):\n    while True:\n        time.sleep(0.1)\n", 0,
     "time up at 1.000 s", None),
    ("def main(drive):\n    time.sleep(0.5)\n    sys.exit(0)\n", 0,
     "the program called sys.exit(0) at 0.500 s", None),
    ("def main(drive):\n    time.sleep(0.5)\n    sys.exit(3)\n", 3,
     "the program called sys.exit(3) at 0.500 s", None),
    ("def main(drive):\n    time.sleep(0.5)\n    sys.exit('lost the line')\n", 1,
     "the program called sys.exit('lost the line') at 0.500 s", "corvel-sim: lost the line"),
    ("def main(drive):\n    time.sleep(0.5)\n    raise KeyboardInterrupt\n", 130,
     "interrupted (Ctrl-C) at 0.500 s", None),
    ("class Halt(BaseException):\n    pass\n\ndef main(drive):\n    time.sleep(0.5)\n"
     "    raise Halt()\n", 1, "the program failed at 0.500 s", "Halt"),
    ("def main(drive):\n    time.sleep(0.5)\n    time.sleep(float('inf'))\n", 1,
     "the program failed at 0.500 s",
     "OverflowError: timestamp out of range for platform time_t"),
    # Ways out that end the process there and then on the robot: here the run ends so.
    ("import os\n\ndef main(drive):\n    time.sleep(0.5)\n    os._exit(9)\n", 9,
     "the program called os._exit(9) at 0.500 s", None),
    ("import select, signal\n\ndef main(drive):\n    time.sleep(0.5)\n"
     "    signal.setitimer(signal.ITIMER_REAL, 0.05)\n    select.select([], [], [], 1)\n",
     128 + signal.SIGALRM, "the program's alarm went off (SIGALRM) at 0.500 s",
     "corvel-sim: the program armed an alarm (signal.alarm or signal.setitimer) and gave "
     "SIGALRM no handler of its own: on the robot it ends the program there and then\n"),
])
def test_every_ending_prints_its_summary_and_writes_its_reports(tmp_path, previous, body, code,
                                                                 ended, message):
    result = sim("run", ARENA, program(tmp_path, body), "--duration", "1",
                 *report_args(previous))
    assert result.returncode == code, result.stderr
    assert f"ended       {ended}" in result.stdout.splitlines()
    steps = 20 if "time up" in ended else 10
    assert f"simulated   {steps * 0.05:.3f} s in {steps} steps" in result.stdout
    if message is not None:
        assert message in result.stderr
    assert "corvel_sim" not in result.stderr  # the program's own frames only
    assert_complete_reports(previous, steps)


def test_a_run_of_no_time_says_so_without_a_speed(tmp_path, previous):
    result = sim("run", ARENA, program(tmp_path, "def main(drive):\n    return 3\n"),
                 *report_args(previous))
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert "ended       the program returned at 0.000 s, returning 3" in lines
    assert "simulated   0.000 s in 0 steps" in lines
    assert not any("real time" in line for line in lines)
    assert_complete_reports(previous, 0)


@pytest.mark.parametrize("sig, code, ended", [
    (signal.SIGINT, 130, "interrupted (Ctrl-C)"),
    (signal.SIGTERM, 143, "terminated (SIGTERM)"),
    (signal.SIGHUP, 129, "hung up (SIGHUP)"),
])
@pytest.mark.parametrize("how", ["lets-it-through", "swallows-it", "ignores-it"])
def test_a_signal_ends_a_realtime_run_with_its_summary_and_reports(tmp_path, previous, sig,
                                                                    code, ended, how):
    swallows = how == "swallows-it"
    loop = ("        try:\n            time.sleep(0.02)\n        except:\n            pass\n"
            if swallows else "        time.sleep(0.02)\n")
    ignores = ("    for name in ('SIGINT', 'SIGTERM', 'SIGHUP'):\n"
               "        signal.signal(getattr(signal, name), signal.SIG_IGN)\n"
               if how == "ignores-it" else "")
    path = program(tmp_path, "import signal\n\ndef main(drive):\n" + ignores
                   + "    print('started', flush=True)\n    while True:\n" + loop)
    process = subprocess.Popen([SIM, "run", ARENA, path, "--realtime",
                                *map(str, report_args(previous))],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert process.stdout is not None and process.stdout.readline() == "started\n"
    time.sleep(0.5)
    process.send_signal(sig)
    began = time.monotonic()
    out, err = process.communicate(timeout=30)
    assert process.returncode == code, err
    assert time.monotonic() - began < 5
    line = next(line for line in out.splitlines() if line.startswith("ended"))
    assert line.startswith(f"ended       {ended} at ")
    steps = int(next(line for line in out.splitlines() if line.startswith("simulated")).split()[4])
    assert steps > 0
    assert_complete_reports(previous, steps)
    if swallows:
        # The program's own handler is named, not one of the library's on the way.
        assert f"at {path}, line 11: except: and went on, so it was stopped by force" in err
    elif how == "ignores-it":
        assert err == "".join(
            f"corvel-sim: warning: the program set its own handler for {name} at {path}, line "
            f"8: in the simulator {name} ends the run, with its summary and reports, whatever "
            "the program does with it, so its handler runs on the robot only\n"
            for name in ("SIGINT", "SIGTERM", "SIGHUP"))
    else:
        assert err == ""


def test_a_second_ctrl_c_stops_at_once_a_cleanup_that_never_ends(tmp_path, previous):
    path = program(tmp_path, "def main(drive):\n    print('started', flush=True)\n    try:\n"
                             "        while True:\n            time.sleep(0.02)\n"
                             "    except KeyboardInterrupt:\n"
                             "        print('cleaning up', flush=True)\n"
                             "        while True:\n            pass\n")
    process = subprocess.Popen([SIM, "run", ARENA, path, "--realtime",
                                *map(str, report_args(previous))],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert process.stdout is not None and process.stdout.readline() == "started\n"
    process.send_signal(signal.SIGINT)
    assert process.stdout.readline() == "cleaning up\n"
    # Without a second Ctrl-C it would be stopped by force a second after the first.
    process.send_signal(signal.SIGINT)
    began = time.monotonic()
    out, err = process.communicate(timeout=30)
    assert time.monotonic() - began < 0.6
    assert process.returncode == 130, err
    assert "and went on, so it was stopped by force" in err
    assert next(line for line in out.splitlines()
                if line.startswith("ended")).startswith("ended       interrupted (Ctrl-C) at ")
    steps = int(next(line for line in out.splitlines() if line.startswith("simulated")).split()[4])
    assert_complete_reports(previous, steps)


@pytest.mark.parametrize("sig, code, ended", [
    (signal.SIGINT, 130, "interrupted (Ctrl-C)"),
    (signal.SIGTERM, 143, "terminated (SIGTERM)"),
    (signal.SIGHUP, 129, "hung up (SIGHUP)"),
])
def test_a_signal_ends_a_timeline_run_with_its_summary_and_reports(tmp_path, previous, sig,
                                                                   code, ended):
    pictures = {kind: previous[kind] for kind in ("svg", "html")}
    # Days of simulated time: far longer than the wait before the signal.
    process = subprocess.Popen([SIM, "run", ARENA, "--duration", "400000",
                                *map(str, report_args(pictures))],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(1)
    process.send_signal(sig)
    out, err = process.communicate(timeout=30)
    assert process.returncode == code, err
    line = next(line for line in out.splitlines() if line.startswith("ended"))
    assert line.startswith(f"ended       {ended} at ")
    ET.parse(pictures["svg"])
    assert pictures["html"].read_text().rstrip().endswith("</html>")


def test_a_killed_run_leaves_the_previous_reports_as_they_were(tmp_path, previous):
    path = program(tmp_path, "import os, signal\n\ndef main(drive):\n    time.sleep(1)\n"
                             "    os.kill(os.getpid(), signal.SIGKILL)\n")
    result = sim("run", ARENA, path, *report_args(previous))
    assert result.returncode == -signal.SIGKILL
    for report in previous.values():
        assert report.read_text() == "an earlier report\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["program.py", "run.csv", "run.html",
                                                          "run.svg"]


READS_FOREVER = ("import tovana.hal\nimport irranger\n\ndef main(drive):\n"
                 "    front = irranger.ETSensor(0)\n    while front.raw() >= 0:\n        pass\n")
BLOCKED = r"the program ran for 0\.3 real seconds without the simulated time moving \(it was at "


@pytest.mark.parametrize("body, stall_timeout, message", [
    pytest.param("def main(drive):\n    while True:\n        try:\n            time.sleep(0.02)\n"
                 "        except:\n            pass\n", "0.3",
                 r"the program caught the end of its run at .*program\.py, line 8: except: and "
                 r"went on, so it was stopped by force: a bare `except:` or `except "
                 r"BaseException:` catches the end of a run \(and Ctrl-C on the robot\); catch "
                 r"Exception instead", id="swallows-the-end"),
    pytest.param("def main(drive):\n    n = 0\n    while True:\n        try:\n            n += 1\n"
                 "        except Exception:\n            pass\n", "0.3",
                 r"the program ran for 0\.3 real seconds without the simulated time moving",
                 id="computes-for-ever"),
    # Counted, not timed: the verdict and the line are the same on any machine.
    pytest.param("def main(drive):\n    while True:\n        time.sleep(0)\n", "60",
                 r"read its sensors or the clock, or commanded the motors, 100000 times without "
                 r"the simulated time moving: .*time\.sleep\(0\) lets no time pass\) \(it was at "
                 r".*program\.py, line 6\)$", id="sleeps-no-time"),
    pytest.param(READS_FOREVER, "60",
                 r"read its sensors or the clock, or commanded the motors, 100000 times without "
                 r"the simulated time moving: .* \(it was in main\(\) in .*program\.py\)$",
                 id="reads-for-ever"),
    # Calls that wait for what never comes: interrupted where they wait, and named.
    pytest.param("import os, select\n\ndef main(drive):\n    r, w = os.pipe()\n"
                 "    select.select([r], [], [])\n", "0.3",
                 BLOCKED + r".*program\.py, line 8: select\.select\(\[r\], \[\], \[\]\)\)",
                 id="select"),
    pytest.param("import threading\n\ndef main(drive):\n    threading.Event().wait()\n", "0.3",
                 BLOCKED + r".*program\.py, line 7: threading\.Event\(\)\.wait\(\)\)",
                 id="event-wait"),
    pytest.param("def main(drive):\n    input('go? ')\n", "0.3",
                 BLOCKED + r".*program\.py, line 5: input\('go\? '\)\)", id="input"),
    pytest.param("import os\n\ndef main(drive):\n    r, w = os.pipe()\n    os.read(r, 1)\n",
                 "0.3", BLOCKED + r".*program\.py, line 8: os\.read\(r, 1\)\)", id="pipe-read"),
    # A call that no signal can interrupt: the command ends the run itself, with its summary.
    pytest.param("import os, signal\n\ndef main(drive):\n    r, w = os.pipe()\n"
                 "    signal.pthread_sigmask(signal.SIG_BLOCK, signal.valid_signals())\n"
                 "    os.read(r, 1)\n", "0.3",
                 r"the program did not come back from a call \(at .*program\.py, line 9: "
                 r"os\.read\(r, 1\)\) within 1 s of being stopped, so it was ended",
                 id="signals-blocked"),
])
def test_no_program_keeps_a_run_from_ending(tmp_path, previous, body, stall_timeout, message):
    began = time.monotonic()
    read, write = os.pipe()  # a standard input that never ends, for input()
    try:
        result = subprocess.run(
            [SIM, "run", ARENA, program(tmp_path, body), "--duration", "5", "--stall-timeout",
             stall_timeout, *report_args(previous)], stdin=read, capture_output=True, text=True,
            timeout=60)
    finally:
        os.close(read)
        os.close(write)
    assert time.monotonic() - began < 30
    assert result.returncode == 1
    assert result.stderr.startswith("corvel-sim: ")
    assert re.search(message, result.stderr), result.stderr
    if "except:" not in body:
        # A call that waited is no handler that caught the stop.
        assert "bare `except:`" not in result.stderr
    # However it ended, the command said so and wrote what it was asked for.
    assert re.search(r"^ended       the program (stalled|was stopped by force) at ",
                     result.stdout, re.MULTILINE), result.stdout
    assert result.stdout.splitlines()[-1].startswith("wall clock  ")
    ET.parse(previous["svg"])
    assert previous["html"].read_text().rstrip().endswith("</html>")


def command_for(command, path, *options):
    """`command` run on the arena with the program at `path`, a few short trials where it
    runs trials."""
    fan_out = {"run": [], "trials": ["--runs", "2", "--jobs", "1"],
               "sweep": ["--vary", "SPEED=1,2", "--runs", "1", "--jobs", "1"],
               "compare": ["--set-b", "SPEED=2", "--runs", "2", "--jobs", "1"]}[command]
    return sim(command, ARENA, path, *fan_out, *options)


@pytest.mark.parametrize("command", ["run", "trials", "sweep", "compare"])
def test_a_program_whose_top_level_code_calls_sys_exit_fails_with_a_message(tmp_path,
                                                                            command):
    path = program(tmp_path, "SPEED = 1\nsys.exit(0)\n\ndef main(drive):\n    pass\n")
    result = command_for(command, path)
    side = "program A: " if command == "compare" else ""
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == (f"corvel-sim: {side}{path}, line 5: the program's top-level code "
                             "called sys.exit(0), which would end the whole command, so the "
                             "program counts as failed; a program ends by returning from "
                             "main(drive), or with sys.exit there\n")


@pytest.mark.parametrize("command", ["run", "trials"])
@pytest.mark.parametrize("top_level, lines", [
    # A first program's control loop, written at the top level of its file.
    ("import tovana.hal\nimport irranger\n\nfront = irranger.ETSensor(0)\nwhile True:\n"
     "    front.raw()\n    time.sleep(0.02)\n", (9, 10)),
    ("ready = False\nwhile not ready:\n    pass\n", (5, 6)),
], ids=["control-loop", "busy-wait"])
def test_top_level_code_that_never_ends_is_stopped_naming_where_it_was(tmp_path, command,
                                                                        top_level, lines):
    path = program(tmp_path, top_level + "\n\ndef main(drive):\n    pass\n")
    began = time.monotonic()
    result = command_for(command, path, "--stall-timeout", "0.3")
    assert time.monotonic() - began < 20
    assert (result.returncode, result.stdout) == (1, "")
    found = re.fullmatch(
        rf"corvel-sim: {re.escape(str(path))}: its top-level code ran for 0\.3 real seconds "
        rf"without ending \(it was at {re.escape(str(path))}, line (\d+): .*\): a program "
        r"file's top-level code defines its constants and functions, and its control loop "
        r"belongs in main\(drive\), which the run calls and where time\.sleep\(\) moves the "
        r"simulated clock \(--stall-timeout, or stall_timeout=, gives a busy machine more "
        r"time\)\n", result.stderr)
    assert found and int(found[1]) in lines, result.stderr


@pytest.mark.parametrize("starts, told, steps", [
    ("os.fork()", "(os.fork()) at {path}, line 9", 20),
    ("subprocess.run(['true'])", "(subprocess) at {path}, line 9", 20),
    ("os.system('true')", "(os.system()) at {path}, line 9", 20),
    ("os.popen('true').read()", "(subprocess) at {path}, line 9", 20),
    ("multiprocessing.get_context('fork').Process(target=print).start()",
     "(os.fork()) at {path}, line 9", 20),
    ("multiprocessing.get_context('spawn').Process(target=print).start()",
     "(a subprocess) at {path}, line 9", 20),
    ("os.execv('/bin/true', ['true'])", "(os.exec*()) at {path}, line 9", 20),
    ("os.posix_spawn('/bin/true', ['true'], {})", "(os.posix_spawn()) at {path}, line 9", 20),
    ("pty.fork()", "(os.forkpty()) at {path}, line 9", 20),
    # The os module's functions by their other names.
    ("posix.fork()", "(posix.fork()) at {path}, line 9", 20),
    ("posix.system('true')", "(posix.system()) at {path}, line 9", 20),
    # Round every refusal of Python's: its child ends at once, and the parent is refused at
    # its next sleep.
    ("ctypes.CDLL(None).fork()", "(fork(), through native code) before {path}, line 12", 10),
])
def test_a_program_that_starts_a_process_fails_with_one_summary(tmp_path, starts, told, steps):
    path = program(tmp_path, "import ctypes, multiprocessing, os, posix, pty, subprocess\n\n"
                             "def main(drive):\n    time.sleep(0.5)\n    try:\n"
                             f"        {starts}\n    except Exception:\n        pass\n"
                             "    time.sleep(0.5)\n", name="starts.py")
    result = sim("run", ARENA, path, "--csv", tmp_path / "run.csv")
    assert result.returncode == 1, result.stderr
    assert result.stderr == (f"corvel-sim: the program started a process "
                             f"{told.format(path=path)}: a program runs as one process in the "
                             "simulator, on the simulated clock, which another process would "
                             "not follow (and a copy of the program would run the simulation "
                             "twice). Start other programs before or after the run\n")
    assert result.stdout.count("scene       ") == 1
    rows = (tmp_path / "run.csv").read_text().splitlines()
    assert rows[0].startswith("time_s") and len(rows) == 1 + steps


def test_trials_of_a_program_that_forks_round_every_refusal_end_with_its_error(tmp_path):
    path = program(tmp_path, "import ctypes\n\ndef main(drive):\n    ctypes.CDLL(None).fork()\n"
                             "    time.sleep(0.5)\n", name="forks.py")
    result = sim("trials", ARENA, path, "--runs", "2", "--jobs", "1", timeout=60)
    assert result.returncode == 0, result.stderr
    assert "outcomes    2 error" in result.stdout.splitlines()
    assert (f"  seed 0: ProgramError: the program started a process (fork(), through native "
            f"code) before {path}, line 8: a program runs as one process") in result.stdout


def test_a_program_that_starts_a_thread_fails(tmp_path):
    path = program(tmp_path, "import threading\n\ndef main(drive):\n"
                             "    threading.Thread(target=print, name='sensors').start()\n")
    result = sim("run", ARENA, path)
    assert result.returncode == 1
    assert result.stderr.startswith(f"corvel-sim: the program started a thread ('sensors') at "
                                    f"{path}, line 7: a program runs on one thread in the "
                                    "simulator")


@pytest.mark.parametrize("flag, victim, spelling", [
    ("--csv", "scene", "plain"),
    ("--html", "program", "plain"),
    ("--svg", "timeline", "plain"),
    ("--csv", "scene", "dot-path"),
    ("--html", "program", "symlink"),
    ("--svg", "scene", "hardlink"),
])
def test_an_output_that_is_an_input_is_refused_before_anything_is_written(
        tmp_path, flag, victim, spelling):
    inputs = {"scene": tmp_path / "scene.json", "program": tmp_path / "prog.py",
              "timeline": tmp_path / "timeline.json"}
    inputs["scene"].write_bytes(ARENA.read_bytes())
    inputs["program"].write_text("import time\n\ndef main(drive):\n    time.sleep(1)\n")
    inputs["timeline"].write_bytes((SCENES / "arena-slide.program.json").read_bytes())
    before = {name: path.read_bytes() for name, path in inputs.items()}
    target = inputs[victim]
    given = {"plain": target, "dot-path": tmp_path / "." / target.name,
             "symlink": tmp_path / "link", "hardlink": tmp_path / "hard"}[spelling]
    if spelling == "symlink":
        given.symlink_to(target)
    elif spelling == "hardlink":
        os.link(target, given)
    ran = ["--program", inputs["timeline"]] if victim == "timeline" else [inputs["program"]]
    result = sim("run", inputs["scene"], *ran, flag, given)
    assert result.returncode == 1
    assert result.stderr == (f"corvel-sim: {flag} {given} is the {victim} ({inputs[victim]}): "
                             "writing the report there would replace it; give the report a "
                             "file of its own\n")
    assert {name: path.read_bytes() for name, path in inputs.items()} == before


def test_a_closed_output_pipe_is_no_error(tmp_path):
    path = program(tmp_path, "def main(drive):\n    for i in range(200):\n"
                             "        print('line', i)\n        time.sleep(0.02)\n")
    result = subprocess.run(f"'{SIM}' run '{ARENA}' '{path}' --csv '{tmp_path}/run.csv' "
                            "| head -n 1", shell=True, capture_output=True, text=True,
                            timeout=120, executable="/bin/bash")
    assert result.stdout == "line 0\n"
    assert result.stderr == ""
    assert len((tmp_path / "run.csv").read_text().splitlines()) == 201


def test_a_report_to_the_standard_output_goes_into_its_pipe_and_never_replaces_its_file(
        tmp_path):
    path = program(tmp_path, "def main(drive):\n    print('hello')\n    time.sleep(0.1)\n")
    piped = sim("run", ARENA, path, "--csv", "/dev/stdout")
    assert piped.returncode == 0, piped.stderr
    # The report alone: what the program and the command print goes to the standard error.
    lines = piped.stdout.splitlines()
    assert lines[0].startswith("time_s,x_cm,") and len(lines) == 3
    assert [line[:5] for line in lines[1:]] == ["0.05,", "0.1,4"]
    told = piped.stderr.splitlines()
    assert told[0] == "hello" and any(line.startswith("ended ") for line in told)
    # A reader that stops reading (long before the run's rows fill the pipe) has what it
    # wanted: no error, and the summary still told.
    loop = program(tmp_path, "def main(drive):\n    while True:\n        time.sleep(0.05)\n",
                   name="loop.py")
    head = subprocess.run(f"'{SIM}' run '{ARENA}' '{loop}' --duration 500 --csv /dev/stdout "
                          "| head -n 2", shell=True, capture_output=True, text=True,
                          timeout=120, executable="/bin/bash")
    rows = head.stdout.splitlines()
    assert rows[0].startswith("time_s,") and len(rows) == 2
    assert "cannot write" not in head.stderr and "ended       time up" in head.stderr
    # Standard output into a file: replacing that file would lose the rest of the output.
    with open(tmp_path / "out.txt", "w") as out:
        redirected = subprocess.run([SIM, "run", str(ARENA), str(path), "--csv", "/dev/stdout"],
                                    stdout=out, stderr=subprocess.PIPE, text=True, timeout=120)
    assert redirected.returncode == 1
    assert redirected.stderr == (f"corvel-sim: /dev/stdout is the file {tmp_path}/out.txt "
                                 "here, which this command's own output goes to as well: give "
                                 "the report a file of its own\n")


def test_reports_go_where_they_were_asked_for_whatever_folder_the_program_moves_to(tmp_path):
    start, away = tmp_path / "start", tmp_path / "away"
    start.mkdir()
    away.mkdir()
    # The program moves into its own folder, where files of the reports' names are already,
    # the program itself among them.
    path = program(away, "import os\n\ndef main(drive):\n"
                         "    os.chdir(os.path.dirname(__file__))\n    time.sleep(0.5)\n",
                   name="run.html")
    theirs = {name: away / name for name in ("run.csv", "run.svg")}
    for file in theirs.values():
        file.write_text("not a report\n")
    before = {file: file.read_text() for file in (path, *theirs.values())}
    result = sim("run", ARENA, path, "--csv", "run.csv", "--svg", "run.svg", "--html",
                 "run.html", cwd=start)
    assert result.returncode == 0, result.stderr
    assert {file: file.read_text() for file in before} == before
    assert len((start / "run.csv").read_text().splitlines()) == 11
    ET.parse(start / "run.svg")
    assert (start / "run.html").read_text().rstrip().endswith("</html>")


@pytest.mark.parametrize("given, shown", [("1e9", "1e+09"), ("500000.0000001", "500000.0000001")])
def test_a_duration_no_run_could_complete_is_refused_naming_it_as_given(tmp_path, given, shown):
    path = program(tmp_path, "def main(drive):\n    time.sleep(1)\n")
    result = sim("run", ARENA, path, "--duration", given)
    assert (result.returncode, result.stderr) == (
        1, f"corvel-sim: --duration {shown} s is more simulated time than can be run at once (at "
           "most 500000 s, 5.8 days)\n")


def test_a_port_without_a_simulated_sensor_is_named_when_read_and_in_the_summary(tmp_path):
    path = program(tmp_path, "import tovana.hal\nimport irranger\n\ndef main(drive):\n"
                             "    for _ in range(5):\n"
                             "        irranger.ETSensor(4).raw()\n"
                             "        irranger.ETSensor(0).raw()\n"
                             "        time.sleep(0.1)\n")
    result = sim("run", SCENES / "wall-approach.json", path)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ("corvel-sim: warning: port 4 has no simulated sensor: it read "
                             "stored values (the scene's platform.analog_values with a little "
                             "noise), not the simulated world\n")
    assert ("warning     port 4 has no simulated sensor: it read stored values"
            in result.stdout.splitlines())


def test_a_run_without_any_program_says_the_motors_stay_off():
    result = sim("run", ARENA, "--duration", "0.5")
    assert result.returncode == 0
    assert result.stderr == ("corvel-sim: warning: no program given: the motors stay off for "
                             "0.5 s (give a Python program after the scene, or --program "
                             "TIMELINE.json)\n")


# -- a report that cannot be written -------------------------------------------------------------

@pytest.mark.parametrize("command, broken", [
    # The disk is full for the CSV (written as the run goes) ...
    pytest.param(["--program", SCENES / "arena-slide.program.json"], "csv", id="timeline-full"),
    # ... or the program removes the folder the SVG was to go to, halfway through the run.
    pytest.param(["PROGRAM"], "svg", id="program-folder-removed"),
])
def test_a_report_that_cannot_be_written_is_named_and_the_rest_are_still_written(
        tmp_path, command, broken):
    if not Path("/dev/full").exists():
        pytest.skip("no /dev/full here")
    doomed = tmp_path / "doomed"
    doomed.mkdir()
    paths = {"csv": tmp_path / "run.csv", "svg": tmp_path / "run.svg",
             "html": tmp_path / "run.html"}
    if broken == "csv":
        paths["csv"] = Path("/dev/full")
    else:
        paths["svg"] = doomed / "run.svg"
    path = program(tmp_path, "import shutil\n\ndef main(drive):\n    time.sleep(0.5)\n"
                             f"    shutil.rmtree({str(doomed)!r})\n    time.sleep(0.5)\n")
    args = [path if arg == "PROGRAM" else arg for arg in command]
    result = sim("run", ARENA, *args, "--duration", "1", *report_args(paths))
    assert result.returncode == 1
    stderr = result.stderr.splitlines()
    assert stderr[-1] == (f"corvel-sim: {paths[broken]}: cannot write: "
                          + ("No space left on device" if broken == "csv"
                             else "No such file or directory")), result.stderr
    assert "simulated   1.000 s in 20 " in result.stdout  # the summary, whole
    for kind, target in paths.items():
        if kind != broken:
            assert target.read_text().strip(), kind  # written, and whole
    if broken != "svg":
        ET.parse(paths["svg"])
    assert paths["html"].read_text().rstrip().endswith("</html>")


def test_trials_write_their_other_report_and_summary_when_one_cannot_be_written(tmp_path):
    if not Path("/dev/full").exists():
        pytest.skip("no /dev/full here")
    result = sim("trials", ARENA, program(tmp_path, "def main(drive):\n    time.sleep(0.2)\n"),
                 "--runs", "2", "--jobs", "1", "--csv", "/dev/full", "--html",
                 tmp_path / "t.html")
    assert result.returncode == 1
    assert result.stderr == "corvel-sim: /dev/full: cannot write: No space left on device\n"
    assert result.stdout.splitlines()[-1].startswith("success     100.0% (2 of 2)")
    assert (tmp_path / "t.html").read_text().rstrip().endswith("</html>")


@pytest.mark.parametrize("command", [
    ["drive", SCENES / "mecanum-strafe.json"],
    ["run", ARENA, "PROGRAM", "--live", "--duration", "1"],
])
def test_ctrl_c_before_the_run_takes_over_the_signal_still_ends_with_the_summary(
        tmp_path, monkeypatch, capsys, command):
    # Ctrl-C right after the live page's address is printed lands before the run has put in
    # its own handler: it must end the run as a moment later would, not as a crash.
    from corvel_sim.cli import main as cli, run as cli_run

    def interrupted(*args, **kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(cli_run, "_run_program", interrupted)
    monkeypatch.chdir(tmp_path)
    path = program(tmp_path, "def main(drive):\n    time.sleep(5)\n")
    code = cli.main([str(path) if part == "PROGRAM" else str(part) for part in command])
    out, err = capsys.readouterr()
    assert code == 130
    assert "ended       interrupted (Ctrl-C) at 0.000 s" in out.splitlines()
    assert "interrupted" not in err
