"""The live page's path: bounded however long the run, thinned evenly along it, its breaks and
the ends of its pieces kept."""

from __future__ import annotations

import pytest

from corvel_sim.live.path import LivePath


def one_piece(count):
    return [(float(n), 0.0) for n in range(1, count + 1)]


def pieces(count, length):
    """`count` pieces of `length` points, a break before each but the first."""
    added = []
    for piece in range(count):
        if piece:
            added.append(None)
        added += [(float(len(added) + 1 + k), 1.0) for k in range(length)]
    return added


# Each point's x is its number among the points added, breaks counted, so that what is kept
# tells which were.
# case -> the points added, the most kept, whether thinning drops whole pieces
CASES = [
    ("a short path", one_piece(100), 4000, False),
    ("a long piece", one_piece(100_000), 1000, False),
    ("pieces of many points", pieces(100, 500), 1000, False),
    ("more pieces than the path can hold", pieces(5000, 2), 1000, True),
]


@pytest.mark.parametrize("what, added, most, drops_pieces", CASES,
                         ids=[case[0] for case in CASES])
def test_the_path_stays_bounded_and_keeps_its_shape(what, added, most, drops_pieces):
    path = LivePath(most)
    for point in added:
        path.add(point)
    kept = path.since(0)
    assert len(kept) == len(path) <= most
    if len(added) <= most:
        assert kept == added
        return
    # Thinned no more than halving asks.
    assert len(kept) >= most // 2
    numbers = [int(point[0]) if point is not None else None for point in kept]
    drawn = [n for n in numbers if n is not None]
    assert drawn == sorted(drawn)
    first = next(n for n in numbers if n is not None)
    if drops_pieces:
        # The oldest pieces went whole: the path begins at a break.
        assert numbers[0] is None
    else:
        assert first == 1
    # Every break and both ends of every piece since the first point kept are there.
    for k, point in enumerate(added, start=1):
        if k < first:
            continue
        if point is None:
            assert added[k - 2] is None or k - 1 in drawn, (k, "the end of a piece")
            assert k + 1 in drawn, (k, "the start of a piece")
    assert numbers.count(None) == sum(1 for k, p in enumerate(added, start=1)
                                      if p is None and k >= first - 1)
    # Evenly spaced along each piece: between its ends, one step between the points kept.
    steps = set()
    run: list[int] = []
    for n in numbers + [None]:
        if n is None:
            steps |= {b - a for a, b in zip(run[1:-1], run[2:-1])}
            run = []
        else:
            run.append(n)
    assert len(steps) <= 1, steps
    # A page that has had the points up to some number gets the rest alone.
    middle = drawn[len(drawn) // 2]
    assert path.since(middle) == kept[numbers.index(middle) + 1:]
