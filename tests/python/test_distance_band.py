"""distance_bands against the simulator's distance curve, computed in single precision as the
simulator computes it."""

import math

import pytest

from conftest import distance_raw as native_raw
from corvel_sim.distance import Band, distance_bands


def rounded(bands):
    return [(round(b.near_cm, 2), round(b.far_cm, 2)) for b in bands.bands]


@pytest.mark.parametrize(
    "raw, range_cm, expected, nothing",
    [
        # Contact, and the ramp below 3 cm that only this band gives (the curve tops out at 634).
        (0, 80, [(0.0, 0.0)], False),
        (700, 80, [(2.89, 2.89)], False),
        # The flat top: anything from 3 to 10 cm.
        (727, 80, [(3.0, 10.0)], False),
        # One reading, two distances: under 3 cm and on the falling curve.
        (634, 80, [(2.61, 2.62), (10.0, 10.03)], False),
        (421, 80, [(1.74, 1.74), (19.96, 20.02)], False),
        (199, 80, [(0.82, 0.82), (44.52, 45.0)], False),
        # Nothing in range reads more than an obstacle at 45 cm or beyond.
        (275, 80, [(1.13, 1.14), (30.31, 30.41)], True),
        (188, 80, [(0.78, 0.78), (45.0, 80.0)], False),
        # A short range cuts the bands off: beyond it the sensor reads 275.
        (188, 40, [(0.78, 0.78)], False),
        (275, 20, [(1.13, 1.14)], True),
        (727, 5, [(3.0, 5.0)], False),
        # Readings the curve never gives.
        (728, 80, [], False),
        (1023, 80, [], False),
    ],
)
def test_bands_of_readings(raw, range_cm, expected, nothing):
    bands = distance_bands(raw, range_cm)
    assert rounded(bands) == expected
    assert bands.nothing_in_range is nothing
    assert bands.unambiguous is (len(expected) == 1 and not nothing)
    assert bands.nearest_cm == (bands.bands[0].near_cm if expected else None)


@pytest.mark.parametrize("range_cm", [80.0, 40.0, 8.0])
def test_every_distance_lies_in_a_band_of_its_reading(range_cm):
    # A sweep over 0 to 100 cm in steps of 0.005 cm: the band of each reading holds the distance
    # the simulator read it at (to within float rounding), and no band lies beyond the range.
    tolerance = 1e-4
    for step in range(20_001):
        d = step * 0.005
        raw = native_raw(d, range_cm)
        bands = distance_bands(raw, range_cm)
        assert all(band.far_cm < range_cm for band in bands.bands)
        if d >= range_cm:
            assert bands.nothing_in_range, d
            continue
        assert any(band.near_cm - tolerance <= d <= band.far_cm + tolerance
                   for band in bands.bands), (d, raw, bands)


def test_band_midpoints_read_back_as_the_reading():
    # The converse: the middle of every band gives the reading it came from.
    for raw in range(1024):
        for band in distance_bands(raw, 80.0).bands:
            middle = (band.near_cm + band.far_cm) / 2
            assert native_raw(middle, 80.0) == raw, (raw, band)


def test_band_holds_its_ends_only():
    band = Band(3.0, 10.0)
    assert 3.0 in band and 10.0 in band and 5 in band
    assert 2.99 not in band and 10.01 not in band and "5" not in band


@pytest.mark.parametrize("raw, range_cm", [(-1, 80), (1024, 80), (True, 80), (3.0, 80),
                                           (100, -1.0), (100, math.nan)])
def test_bad_arguments_are_refused(raw, range_cm):
    with pytest.raises(ValueError):
        distance_bands(raw, range_cm)
