#pragma once

// What both programs of the web view benchmark share: the memory figure
// they report, which is not part of the work measured.

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace varnel::bench {

inline long pss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
    }
    return 0;
}

// Proportional set size of `root` and every descendant (the UI process and
// WebKit's web and network processes): shared pages count once in total.
inline long tree_pss_kib(pid_t root) {
    long total = pss_kib(root);
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return total;
    while (dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == root) total += tree_pss_kib(std::stoi(pid));
    }
    closedir(proc);
    return total;
}

}  // namespace varnel::bench
