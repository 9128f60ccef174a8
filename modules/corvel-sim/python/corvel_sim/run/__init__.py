"""One run of a program on a scene: the simulation, its clock, the program's loading and
control, settings, checks, errors and the files a run writes. It imports nothing above it."""
