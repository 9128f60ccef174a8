"""The path that the live page draws: the points the robot passed, with a break wherever it was
lifted and put down elsewhere, thinned as it grows so that it never holds more than a few
thousand points however long the run, as the replay's record of a run is thinned.

Each point added is numbered; a page's event stream asks for the points kept after the last
number it sent, so that a page open all along gets each new point once, and a page that opens
late gets the whole path as it is kept now, in one bounded event.
"""

from __future__ import annotations

from bisect import bisect_right

# A point of the path (cm), or None where the robot was lifted and put down elsewhere.
PathPoint = tuple[float, float] | None

#: The most points (and breaks) a live path keeps.
MOST_POINTS = 4000


class LivePath:
    """The points of a path, thinned to at most `most` (at least 8): when full, every other
    point is dropped, and from then on only every other point added is kept, so the points
    stay evenly spaced along the path. Breaks, and the first and last point of each piece
    between them, are always kept; a path with so many breaks that thinning cannot make room
    drops its oldest pieces instead."""

    def __init__(self, most: int = MOST_POINTS) -> None:
        self._most = max(most, 8)
        self._points: list[PathPoint] = []
        self._numbers: list[int] = []  # each kept point's number, counting every point added
        self._added = 0
        self._stride = 1  # the numbers kept are multiples of it (besides breaks and ends)
        # The newest point added when it was not kept: kept after all if a break follows it,
        # as the end of its piece.
        self._pending: tuple[int, tuple[float, float]] | None = None

    def __len__(self) -> int:
        return len(self._points)

    @property
    def added(self) -> int:
        """The number of the newest point added: every point counts, kept or not."""
        return self._added

    def add(self, point: PathPoint) -> None:
        """Adds a point, or a break (None). O(1), amortised over the points added."""
        self._added += 1
        number = self._added
        if point is None:
            if self._pending is not None:
                self._keep(*self._pending)
            self._pending = None
            if self._points and self._points[-1] is not None:
                self._keep(number, None)
        elif not self._points or self._points[-1] is None or number % self._stride == 0:
            self._pending = None
            self._keep(number, point)
        else:
            self._pending = (number, point)
            return
        if len(self._points) > self._most:
            self._thin()

    def since(self, number: int) -> list[PathPoint]:
        """The points kept whose numbers are above `number` (0: the whole path), in order."""
        return self._points[bisect_right(self._numbers, number):]

    def _keep(self, number: int, point: PathPoint) -> None:
        self._points.append(point)
        self._numbers.append(number)

    def _thin(self) -> None:
        points, numbers = self._points, self._numbers
        stride = self._stride * 2
        last = len(points) - 1
        kept = [i for i, point in enumerate(points)
                if point is None or numbers[i] % stride == 0
                or i == 0 or points[i - 1] is None  # the start of a piece
                or (i < last and points[i + 1] is None)]  # the end of one
        if len(kept) <= self._most * 3 // 4:
            self._stride = stride
            newest = points[last]
            if newest is not None and kept[-1] != last:
                # Kept after all if a break comes next, as the end of its piece.
                self._pending = (numbers[last], newest)
        else:
            # Mostly breaks and the ends of pieces, which thinning keeps: the oldest pieces go
            # instead, down to half the points, from a break on; the spacing stays.
            first = len(points) - self._most // 2
            while first <= last and points[first] is not None:
                first += 1
            kept = list(range(first if first <= last else len(points) - self._most // 2,
                              len(points)))
        self._points = [points[i] for i in kept]
        self._numbers = [numbers[i] for i in kept]
