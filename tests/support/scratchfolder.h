// A temporary folder for file tests, removed with everything in it when the
// test ends, and small helpers to fill and inspect it.
#pragma once

#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace parvex::test {

class ScratchFolder {
public:
    ScratchFolder() : dir_(QDir::tempPath() + "/parvex-test-XXXXXX") {}

    // The full path of a name inside the folder ("" for the folder itself).
    std::string Path(const std::string& relative = "") const {
        const std::string root = dir_.path().toStdString();
        return relative.empty() ? root : root + "/" + relative;
    }

    // Writes a file, creating its folders.
    void Write(const std::string& relative, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
        std::ofstream out(Path(relative), std::ios::binary | std::ios::trunc);
        out << content;
    }

    void MakeFolder(const std::string& relative) const { std::filesystem::create_directories(Path(relative)); }

    void Link(const std::string& relative, const std::string& target) const {
        std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
        ::symlink(target.c_str(), Path(relative).c_str());
    }

    std::string Read(const std::string& relative) const {
        std::ifstream in(Path(relative), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool Exists(const std::string& relative) const {
        struct stat info {};
        return ::lstat(Path(relative).c_str(), &info) == 0;
    }

    // Every entry beneath a folder, as sorted relative paths; folders end in
    // '/', links in '@'. Links are not followed.
    std::vector<std::string> Tree(const std::string& relative = "") const {
        std::vector<std::string> entries;
        const std::filesystem::path base(Path(relative));
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(base, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            std::string name = it->path().lexically_relative(base).string();
            if (it->is_symlink())
                name += '@';
            else if (it->is_directory())
                name += '/';
            entries.push_back(name);
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }

private:
    QTemporaryDir dir_;
};

}  // namespace parvex::test
