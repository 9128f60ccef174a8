#include "corvel/sensors/et/ETSensor.hpp"

namespace corvel::sensors::et {

ETSensor::ETSensor(int port) : AnalogSensor(port) {}

ETSensor::~ETSensor() = default;

}  // namespace corvel::sensors::et
