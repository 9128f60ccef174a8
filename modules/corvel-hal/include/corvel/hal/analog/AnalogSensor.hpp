#pragma once

// Base class of the sensors wired to the controller's six analog ports, 0 to 5.

#include <vector>

namespace corvel::hal::analog {

class AnalogSensor {
public:
    // Throws std::out_of_range("Port number out of range") for a port outside 0 to 5, before
    // anything is registered. Claims the port in the process-wide registry of ports in use;
    // a port that is already in use is allowed, with a warning offered to the log front-end.
    explicit AnalogSensor(int port);
    // Releases the port, even when another live sensor still uses it: the registry only
    // records which ports are in use, it does not count users.
    virtual ~AnalogSensor();

    AnalogSensor(const AnalogSensor&) = delete;
    AnalogSensor& operator=(const AnalogSensor&) = delete;
    AnalogSensor(AnalogSensor&&) = delete;
    AnalogSensor& operator=(AnalogSensor&&) = delete;

    // The port's current raw value, 0 to 1023.
    virtual int read();

    int port() const noexcept { return port_; }

private:
    int port_;
};

// Whether the registry currently marks `port` as in use.
bool isPortInUse(int port) noexcept;
// The ports the registry currently marks as in use, in ascending order.
std::vector<int> portsInUse();

}  // namespace corvel::hal::analog
