"""Every picture the README shows is what the command that makes it draws today."""

import re
import subprocess
import sys

from conftest import ROOT, module_env


def test_the_readme_shows_only_pictures_that_the_script_makes():
    shown = re.findall(r"!\[[^\]]*\]\(([^)]+)\)", (ROOT / "README.md").read_text())
    from update_pictures import PICTURES

    assert shown and set(shown) <= set(PICTURES)


def test_committed_pictures_are_up_to_date(tmp_path):
    subprocess.run([sys.executable, str(ROOT / "scripts" / "update_pictures.py"),
                    "--out", str(tmp_path)], env=module_env(), check=True, timeout=300,
                   capture_output=True)
    from update_pictures import PICTURES

    for picture in PICTURES:
        fresh = (tmp_path / picture).read_text()
        assert (ROOT / picture).read_text() == fresh, (
            f"{picture} is stale; regenerate it with scripts/update_pictures.py (see README)")
