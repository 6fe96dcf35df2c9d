/*
 * Makes a randomly named temporary folder and deletes it with all its contents; the fixture ties
 * one such folder to each test, from SetUp() to TearDown().
 */
#include "support/scratch.h"

#include <random>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace support {

ScratchDir::ScratchDir(const std::string& prefix) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937_64 gen(seed());
    // Both bounds are inclusive and sizeof counts the closing NUL: 63 - 2 = 61 is the last index
    // of the 62 characters.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix + '.';
        for (int i = 0; i < 8; ++i) name += kChars[pick(gen)];
        std::error_code ec;
        // create_directory is false when the name is taken: try another.
        if (!fs::create_directory(base / name, ec)) {
            // A real error, such as a missing parent folder, would meet the next name as well.
            if (ec) break;
            continue;
        }
        path_ = fs::canonical(base / name);
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
        return;
    }
    throw std::runtime_error("cannot make a scratch folder under " + base.string());
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    // Each folder gets its rights back before increment() steps into it. Links are skipped, since
    // permissions() would follow them and change a target that may lie outside.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        if (!it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ec);
}

std::string Native(std::string rel) {
    for (char& c : rel)
        if (c == '/') c = kDelimiter;
    return rel;
}

void ScratchTest::SetUp() {
    scratch_.emplace(prefix_);
    dir_ = scratch_->path().string();
}

void ScratchTest::TearDown() { scratch_.reset(); }

}  // namespace support
