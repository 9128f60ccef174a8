"""Stand-in for the tovana package.

Only what the corvel extension modules need from the real package lives here: ``tovana.hal``
registers the hardware-layer base types that ``irranger`` and ``kinematics`` build on. Install
the real package and configure with ``-DCORVEL_BUILD_STANDIN=OFF`` to use it instead.
"""
