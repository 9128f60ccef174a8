"""python -m corvel_sim: the corvel-sim command."""

import sys

from corvel_sim.command import main

sys.exit(main())
