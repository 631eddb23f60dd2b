#pragma once
// One running program per data folder. The first launch holds an exclusive lock
// on the folder for as long as it runs; a later launch on the same folder finds
// the lock taken and asks the running one, over its bridge, to bring its window
// forward. The request carries a key of its own that allows nothing else: the
// launch token never touches the disk.

#include <filesystem>
#include <functional>
#include <string>

#include "lib/error.hpp"
#include "shell/bridge.hpp"

namespace tavrin::shell {

inline constexpr const char* kRaisePath = "/instance/raise";
inline constexpr const char* kRaiseHeader = "X-Tavrin-Raise";

// Takes the exclusive lock of `data_dir` (on its file "instance.lock") for the
// rest of the process's life (the descriptor is closed on exec, so no program
// started from here keeps it). true: this process holds it; false: another
// process does; an error: the lock could not be taken, and nothing tells
// whether another program uses the folder.
Result<bool> lock_data_folder(const std::filesystem::path& data_dir);

// Writes where this instance listens and its raise key into the data folder,
// readable by the user alone.
Status record_running_instance(const std::filesystem::path& data_dir,
                               const BridgeEndpoint& endpoint, const std::string& raise_key);

// Asks the instance recorded in `data_dir` to bring its window forward; succeeds
// only when it answered that it did (an instance without a window cannot).
Status raise_running_instance(const std::filesystem::path& data_dir);

// What bringing the window forward does; the window sets it while it is open
// and clears it (nullptr) when it closes. May be called from any thread.
void set_window_raiser(std::function<void()> raiser);
// Runs the raiser; false when there is no window.
bool raise_window();

}  // namespace tavrin::shell
