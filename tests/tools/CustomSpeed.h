#pragma once

// Sets a speed that has no B-constant on the terminal fd, as Qt does for such speeds.
bool SetCustomSpeed(int fd, unsigned speed);
