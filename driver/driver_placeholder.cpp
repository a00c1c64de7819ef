// Replaced as the driver is built.
