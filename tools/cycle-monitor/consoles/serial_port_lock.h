// A serial port is read by one program at a time: two would split its bytes
// between them. Taken the ways the others look for: the UUCP lock file
// (/var/lock/LCK..ttyS0 holding the owner's pid: minicom, cu), an flock on
// the device (picocom, another monitor), and TIOCEXCL, which keeps later
// opens out (except root's).
#pragma once

#include <string>

namespace cycle_monitor {

class SerialPortLock {
 public:
  SerialPortLock() = default;
  SerialPortLock(const SerialPortLock&) = delete;
  SerialPortLock& operator=(const SerialPortLock&) = delete;
  ~SerialPortLock() { Release(); }

  // Before the device is opened: refuses a port whose UUCP lock file names
  // a live program, and writes ours where the lock directory lets us.
  bool TakeLockFile(const std::string& device, std::string& error);
  // Once it is open on `fd`: the flock and TIOCEXCL.
  bool TakeDevice(const std::string& device, int fd, std::string& error);
  // Removes our lock file (the flock and TIOCEXCL end with the descriptor).
  void Release();

 private:
  std::string lock_file_;  // ours, while we hold the port
};

}  // namespace cycle_monitor
