"""Read the infra-red distance sensor on every analog port once.

Off the robot, the readings come from the library's mock controller: each port holds a stored
raw value (512 at start) with a little noise.
"""

import tovana.hal  # noqa: F401  registers the AnalogSensor base that irranger builds on
import irranger


def main() -> None:
    for port in range(6):
        sensor = irranger.ETSensor(port)
        print(f"port {port}: raw {sensor.raw()}")


if __name__ == "__main__":
    main()
