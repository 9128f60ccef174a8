// Bench-only module: a method that returns an int, written with the plain CPython C API. It is
// the floor under any binding layer's call overhead.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

PyObject* noopValue(PyObject* /*self*/, PyObject* /*unused*/) { return PyLong_FromLong(512); }

PyMethodDef noopMethods[] = {
    {"value", noopValue, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot noopSlots[] = {
    {Py_tp_methods, noopMethods},
    {0, nullptr},
};

PyType_Spec noopSpec = {"bench_capi_noop.Noop", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT, noopSlots};

PyModuleDef noopModule = {PyModuleDef_HEAD_INIT,
                          "bench_capi_noop",
                          nullptr,
                          -1,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_bench_capi_noop() {
    PyObject* module = PyModule_Create(&noopModule);
    if (module == nullptr) {
        return nullptr;
    }
    PyObject* type = PyType_FromSpec(&noopSpec);
    const bool added = type != nullptr && PyModule_AddObjectRef(module, "Noop", type) == 0;
    Py_XDECREF(type);
    if (!added) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
