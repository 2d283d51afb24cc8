// The fake platform's console. It is a file that takes everything unless a test scripts it
// otherwise: the server's trace under test goes to a string stream, as a file would hold it, and
// the console trace's own tests need a console that stops taking output or whose writes fail,
// and a clock they move themselves.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace fake {

// A file that takes everything, with nothing written, in a window shared with a shell, on the
// system's clock.
void resetConsole();
// What the console is and how it takes writes. Each left out is false: a console window that
// takes every write.
struct ConsoleScript {
    bool isFile = false;
    // Holds every write until it is started again.
    bool stopped = false;
    // Takes nothing.
    bool failing = false;
};
void scriptConsole(ConsoleScript script);
std::string consoleWritten();
// Whether the console window is scripted as the program's own (opened by a double-click).
void scriptOwnWindow(bool own);
std::string standardErrorWritten();

// From now on the console's clock stands still but for what `advanceConsoleClock` adds.
void holdConsoleClock();
void advanceConsoleClock(std::chrono::milliseconds by);
// The console's clock now.
std::chrono::steady_clock::time_point consoleNow();

struct ConsoleWrite {
    std::chrono::steady_clock::time_point at;
    std::size_t size;
};
// Every write the console took, in order.
std::vector<ConsoleWrite> consoleWrites();

} // namespace fake
