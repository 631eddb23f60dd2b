#pragma once
// Texts this process holds that no report, log excerpt or message it sends out
// may carry: the bridge remembers its launch token here, the diagnostics
// report reads the list when it redacts.

#include <string>
#include <vector>

namespace tavrin {

void remember_secret(std::string text);
std::vector<std::string> remembered_secrets();

}  // namespace tavrin
