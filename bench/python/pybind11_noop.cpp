// Bench-only module: the cheapest pybind11 method there is, a member function that returns an
// int, bound exactly as ETSensor.raw is. It is the baseline that raw() is measured against.

#include <pybind11/pybind11.h>

namespace {

class Noop {
public:
    virtual ~Noop() = default;
    virtual int value() { return 512; }
};

}  // namespace

PYBIND11_MODULE(bench_pybind11_noop, m) {
    pybind11::class_<Noop>(m, "Noop").def(pybind11::init<>()).def("value", &Noop::value);
}
