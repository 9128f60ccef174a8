#pragma once

#include "corvel/hal/analog/AnalogSensor.hpp"

namespace corvel::sensors::et {

// The infra-red distance sensor (ET sensor) on one of the analog ports. It is exactly an
// AnalogSensor: the base validates and claims the port, and read() gives the raw value.
class ETSensor : public hal::analog::AnalogSensor {
public:
    explicit ETSensor(int port);
    ~ETSensor() override;
};

}  // namespace corvel::sensors::et
