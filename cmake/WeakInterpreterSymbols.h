// Force-included into every extension module of the project.
//
// A module built for CPython 3.12 must fail an import under another interpreter with the
// version-mismatch ImportError raised by its own init function. The dynamic loader resolves
// every strong undefined symbol before that function can run, and CPython 3.13 no longer exports
// this one, which pybind11 references for 3.12. A weak reference lets the load succeed; the
// function is only called after the version check has passed, when the symbol exists.
#pragma weak _PyThreadState_UncheckedGet
