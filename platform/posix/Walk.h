// Paths walked one component at a time on descriptors, so that the rule
// for symbolic links holds on every component and nothing that changes a
// path's folders after the walk can redirect what is then read or written.
// Used by the files (Files.cpp) and the registry store (RegistryStore.cpp).
//
//   posix::Place at;
//   if (int e = posix::WalkTo("/tmp/shared/d/in.txt", &at)) return e;  // EACCES: a planted link
//   posix::Fd f{posix::Retried(::openat, at.folder.fd, at.name.c_str(), O_RDONLY | O_NOFOLLOW)};
#pragma once

#include <sys/stat.h>

#include <string>

#include "Calls.h"

namespace posix {

// The kernel's own limit of links for one lookup.
inline constexpr int kMaxLinks = 40;

// Where a path leads: the folder that holds its last component, open for
// lookups only, and that component's name in it.
struct Place {
    Fd folder;               // Linux: an O_PATH descriptor
    std::string name;        // never ""; "." when the path names a folder as "dir/"
    std::string folderText;  // the folder as a path ("" for the current one, else ending
                             // in "/"), links resolved: for calls that take only a path
    bool exists = false;     // `name` named something when walked: then `st` says what
    struct stat st {};       // never a symbolic link
    Fd file;                 // what `name` named, open for lookups (Linux: O_PATH; else -1)
};

// Walks `path` as the kernel looks it up, one component at a time, each
// opened with O_NOFOLLOW (Linux: O_PATH | O_NOFOLLOW, so a link is judged
// and read on the very object found), and follows every symbolic link on
// the way and at the end by hand, under the kernel's fs.protected_symlinks
// rule whatever the system's setting says: a link in a sticky folder that
// everyone may write is followed only when its owner is the running user
// or the folder's owner; any other is refused with EACCES. At most 40 links
// in all (ELOOP). A dangling link leads to where its target would be, so
// a write through it makes the target. Names of any length: no component
// is looked up by more than its own name.
//
// Returns 0 or the OS's code for the component that failed: ENOENT for ""
// or a missing folder on the way, ENOTDIR for a file where a folder should
// be, EACCES for a folder that may not be searched or a refused link.
// Open, create and rename relative to `at->folder` (openat, linkat,
// renameat) with O_NOFOLLOW: a link swapped in for `at->name` afterwards
// then fails (ELOOP) instead of being followed; walk again to judge it.
//   WalkTo("in.txt", &at)            folder: the current one; name "in.txt"
//   WalkTo("/tmp/l", &at)            /tmp/l -> /data/x.txt: folder /data, name "x.txt"
//   WalkTo("/tmp/nobodys-link", &at) EACCES when it is another user's link in /tmp
int WalkTo(const std::string& path, Place* at);

// Opens the folder `path` by the same walk and rule, making every missing
// folder on the way with mode 0700 (within the umask), so that a folder
// made for the user's own data is private from the start. Each folder made
// is durable before the walk goes on (its parent flushed, SyncFolder), so a
// power cut never loses a folder that a reported success stands in. `*folder` is the
// folder walked to, open for lookups (Linux: O_PATH). Returns 0 or the OS's
// code: ENOTDIR when something other than a folder stands in the way, the
// code of a mkdir or of its parent's flush that failed (EACCES, EROFS,
// ENOSPC, EIO), EACCES for a refused link, and for a folder or link on the
// way that belongs to neither the effective user nor root (see
// OwnedByUser). An existing folder keeps its mode.
//   Fd dir;  MakePrivateFolders(home + "/.config/Quillob", &dir);  // makes .config and Quillob
int MakePrivateFolders(const std::string& path, Fd* folder);

// Makes the names in the folder `folder` (any descriptor of it, O_PATH
// included; `text` its path, for the test seam sys::OnFlush of
// backend/Files.h) durable: a name made there (mkdirat, openat with
// O_CREAT) survives a power cut only once its folder is flushed. 0, or the
// code of the flush; a file system that flushes no folders (EINVAL) counts
// as done.
//   mkdirat(at.fd, "Quillob", 0700) == 0 && SyncFolder(at.fd, "/home/ann/.config/") == 0
int SyncFolder(int folder, const std::string& text);

// Whether the absolute path `path` is in the hands of this user: every
// component that exists, as written and where its links lead, belongs to
// the effective user or to root (whom every user trusts); a folder still
// missing is judged by those above it. A privileged process must not act
// in a home another user controls (as `sudo -E` leaves HOME), where she
// could point a link at any folder she likes. A path that cannot be looked
// at (an I/O error, more than 40 links) is not judged here: true, and the
// walk that uses it fails.
//   euid 0, "/home/ann" owned by ann                -> false
//   euid 0, "/tmp/q/new" (/tmp root's, new missing) -> true
//   euid 0, "/tmp/l", ann's link to /root           -> false
bool OwnedByUser(const std::string& path);

// A path the kernel resolves to the very object behind the open descriptor
// `fd` (Linux: "/proc/self/fd/N"); "" where the system has no such names.
std::string DescriptorPath(int fd);

}  // namespace posix
