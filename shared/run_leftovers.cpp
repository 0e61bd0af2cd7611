#include "shared/run_leftovers.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

void RemoveLeftovers(const std::string& parent, const std::string& prefix)
{
    DIR* d = ::opendir(parent.empty() ? "." : parent.c_str());
    if (!d) return;
    std::vector<std::string> dead;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) continue;
        if (name[prefix.size()] < '0' || name[prefix.size()] > '9') continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        if (*end == '-' && end[1] >= '0' && end[1] <= '9') std::strtol(end + 1, &end, 10);  // a run's Nth name
        if (*end != 0 || pid <= 0 || pid == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) dead.push_back(parent + name);
    }
    ::closedir(d);
    for (const std::string& path : dead) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

