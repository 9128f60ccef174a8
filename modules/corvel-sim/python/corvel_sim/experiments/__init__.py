"""Many runs of a program: seeded trials, sweeps over settings, paired comparisons, and the
reports that sum them up."""
