#pragma once
// The Store view's render speed over a large catalog, part of page_bench.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// The environment of one launcher run over a fresh folder tree under `root`,
// talking to the store service at `store_url`.
using LauncherEnv = std::function<std::vector<std::string>(const std::filesystem::path& root, const std::string& store_url)>;

// Serves a catalog of `entries` games (half store games, half GOG entries)
// from a loopback store, opens the launcher through WebKitWebDriver
// (`webdriver`), and prints, in the page, the median time of renderStore()
// and of one Browse keystroke against the floor of assigning the same final
// markup with one innerHTML; style and layout are forced in every timing.
void store_render_bench(const std::string& launcher, const std::string& webdriver, const std::filesystem::path& work,
                        int rounds, int entries, const LauncherEnv& env);

}  // namespace bench
