#include "frame/files.h"

#include <sys/stat.h>

void make_parent_dirs(const std::string& path) {
    size_t last_slash = path.rfind('/');
    if (last_slash == std::string::npos || last_slash == 0) return;
    std::string directory = path.substr(0, last_slash);
    std::string built;
    for (size_t i = 0; i <= directory.size(); ++i) {
        if (i == directory.size() || directory[i] == '/') {
            if (!built.empty() && built != ".") mkdir(built.c_str(), 0777);
            if (i == directory.size()) break;
        }
        built += directory[i];
    }
}
