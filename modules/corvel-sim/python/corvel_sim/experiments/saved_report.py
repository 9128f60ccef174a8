"""What the reports share: each of their texts saved whole, or not at all, and never over
one of the files the report was made from."""

from __future__ import annotations

import os
from collections.abc import Callable

from corvel_sim.run.outputs import save_report


class SavedReport:
    """A report with a table of its runs, :meth:`csv`, to save."""

    def _inputs(self) -> list[tuple[str, str]]:
        """The files the report was made from, as (what, path): a save never writes over one."""
        raise NotImplementedError

    def csv(self) -> str:
        raise NotImplementedError

    def save_csv(self, path: str | os.PathLike[str]) -> None:
        """Writes :meth:`csv` to `path`: whole, or not at all."""
        self._save(path, "save_csv", self.csv)

    def _save(self, path: str | os.PathLike[str], flag: str, text: Callable[[], str]) -> None:
        """Writes what `text` returns to `path`; `flag` names the method in a refusal."""
        save_report(path, flag, self._inputs(), text)


class PagedReport(SavedReport):
    """A report that is also drawn as a self-contained page, :meth:`html`, to save."""

    def html(self) -> str:
        raise NotImplementedError

    def save_html(self, path: str | os.PathLike[str]) -> None:
        """Writes :meth:`html` to `path`: whole, or not at all."""
        self._save(path, "save_html", self.html)
