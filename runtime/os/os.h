// Operating-system facilities of the runtime: the account and host the process runs on, file
// existence, reading a whole file, directory listing, atomic file replacement and copy, the
// detached start of a program with an optional secret handed over through a private channel, and
// the protection of secrets in the process's memory.
//
// Functions that can fail for ordinary reasons (a missing file, a folder that cannot be written)
// report it through their result and an optional reason text; they do not throw.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace rt::os {

// The login name of the effective user of this process, from the password database (never from
// the environment, which the user controls). When the database has no entry for the user id, the
// user id as decimal text.
ORB_EXPORT std::string accountName();

// The domain of the account. This platform has no account domains, so it is the machine's network
// domain: the part of the fully qualified host name after its first dot, else the resolver's local
// domain (QHostInfo::localDomainName(), from the system's resolver configuration), else, when the
// machine belongs to no domain, the host name itself (as a stand-alone machine names its local
// accounts).
ORB_EXPORT std::string accountDomain();

// The machine's host name (QSysInfo::machineHostName()).
ORB_EXPORT std::string hostName();

// The current local time as the log-on register writes it: "YYYY-MM-DD HH:MM:SS".
ORB_EXPORT std::string localTimestamp();

// True when path names a regular file (after following symbolic links).
ORB_EXPORT bool fileExists(std::string_view path);

// One entry of a directory listing.
struct DirEntry {
    std::string name;        // the entry's name, without its folder
    int64_t size = 0;        // bytes; 0 for directories
    rt::Date date;           // day of the last modification, local time
    std::string time;        // time of the last modification, local time, "HH:MM:SS"
    std::string attributes;  // "D" directory, "H" hidden (name starts with a dot), combined "DH";
                             // "" for a plain file
};

// Lists the entries that pathPattern names. pathPattern is
//   - a folder ("/data/in" or "/data/in/"): every entry of it;
//   - a folder followed by a wildcard name ("/data/in/*.ini", "/data/in/A?.txt"): the entries whose
//     names match, letters compared without regard to case; "*.*" matches every name, also those
//     without a dot;
//   - the name of a file: that file alone.
// Plain files are always listed; `include` selects what else is: "D" adds directories, "H" adds
// hidden entries (both by default). "." and ".." are never listed. Entries come in byte order of
// their names. A folder that does not exist or cannot be read gives an empty list.
ORB_EXPORT std::vector<DirEntry> directoryList(std::string_view pathPattern, std::string_view include = "DH");

// Reads the whole file at path. nullopt when it cannot be opened or read, with *error (when
// given) saying why ("cannot read PATH: reason") and *missing (when given) true when the file does
// not exist; *missing is false otherwise.
ORB_EXPORT std::optional<std::string> readFile(std::string_view path, std::string* error = nullptr,
                                               bool* missing = nullptr);

// Replaces the file at path with content atomically: the bytes go to a new file in the same
// folder, which is flushed to disk and then renamed over the target, so a reader sees the old file
// or the new one, never a cut one, and a crash leaves one of the two. An existing target keeps its
// permissions (and, where allowed, its owner); a new one gets the usual permissions (0666 less the
// umask). A symbolic link as target is followed: the file it points at is replaced. On failure the
// target is untouched, the result is false and *error (when given) says why.
ORB_EXPORT bool replaceFile(std::string_view path, std::string_view content, std::string* error = nullptr);

// As replaceFile, for a file that holds the site's data (an export of a table): the new file has the
// data files' mode of its folder (os/filemode.h), owner-only or the shared folder's group, whatever
// the file it replaces allowed.
ORB_EXPORT bool replacePrivateFile(std::string_view path, std::string_view content, std::string* error = nullptr);

// Copies the file from to the file to, replacing an existing target atomically as replaceFile
// does. A new target gets the source's permissions. False with a reason when the source is missing
// or not a regular file, or the target cannot be written (its folder missing or not writable, the
// target a directory); the target is then untouched.
// The bytes go over in blocks of 64 KiB; progress, when given, is called after each block with the
// bytes copied so far and the source's size, so that a caller can show a large copy as it goes.
using CopyProgress = std::function<void(std::uint64_t copied, std::uint64_t total)>;
ORB_EXPORT bool copyFile(std::string_view from, std::string_view to, std::string* error = nullptr,
                         const CopyProgress& progress = {});

// Copies the regular file open as the descriptor from (read from its start, whatever its offset)
// to the entry to of its folder: the bytes go to a new file beside it, which is flushed and renamed
// over the entry. The entry itself is replaced, never followed: a symbolic link there gives way to
// the copy and what it pointed at stays untouched. An existing regular file keeps its permissions
// (and, where allowed, its owner); a new entry, or one that was a link, gets from's permissions
// (less the umask). The copy carries from's modification time. False with a reason when from is
// not a regular file or the entry cannot be replaced (a directory, its folder missing or not
// writable); the entry is then untouched. progress as for copyFile.
ORB_EXPORT bool copyOpenFile(int from, std::string_view to, std::string* error = nullptr,
                             const CopyProgress& progress = {});

// The environment variable that tells a started program which descriptor carries its secret.
inline constexpr const char* kSecretFdVariable = "ORB_SECRET_FD";
// The descriptor the secret arrives on in the started program.
inline constexpr int kSecretFd = 3;

// Starts program detached: it runs in a session of its own, is not our child (an intermediate
// process starts it and is reaped at once, so no zombie is left) and outlives us. args become its
// argv[1..] exactly as given; no shell is involved. A program name without '/' is looked up in
// PATH. Standard input is /dev/null; standard output and error are ours.
// When secret is given, it is written into a pipe whose read end the program gets as descriptor 3,
// with ORB_SECRET_FD=3 in its environment; the secret never appears in its argv or environment.
// Without a secret, descriptor 3 is closed and ORB_SECRET_FD is removed from its environment.
// When reply is given, the program also gets the write end of a second pipe as descriptor 4, with
// ORB_REPLY_FD=4 in its environment, and *reply receives the read end (non-blocking, close-on-exec),
// which the caller owns: the program answers there with sendReply. Without it, descriptor 4 is closed
// and ORB_REPLY_FD is removed from the program's environment.
// No other descriptor of ours reaches the program. Returns the program's process id, or -1 with
// *error set (program not found or not executable, secret too long for the channel (64 KiB),
// no resources).
ORB_EXPORT pid_t startDetached(const std::string& program, const std::vector<std::string>& args,
                               std::optional<std::string_view> secret = std::nullopt, std::string* error = nullptr,
                               int* reply = nullptr);

// In a program started with a secret: reads the secret from the descriptor ORB_SECRET_FD names,
// closes it and removes the variable. Only the first call can give it; later calls, and a process
// started without one (or with a variable that does not name a pipe), give nullopt.
ORB_EXPORT std::optional<std::string> takeSecret();

// The environment variable that tells a started program which descriptor carries its reply.
inline constexpr const char* kReplyFdVariable = "ORB_REPLY_FD";
// The descriptor the reply goes out on in the started program.
inline constexpr int kReplyFd = 4;

// In a program started with a reply channel: writes message to the starter as one frame (its length,
// then its bytes) and closes the channel, so the starter sees the whole message or none. Only the
// first call can answer; false when there is no channel (not started with one, already answered)
// or the write failed.
ORB_EXPORT bool sendReply(std::string_view message);

// The starter's side: reads what has arrived on the read end fd that startDetached gave, without
// waiting. Ready: the program sent a whole frame (in message) and closed the channel. Closed: the
// channel ended without a whole frame (the program ended without answering, or died while it
// wrote). Waiting: nothing final yet; call again later with the same buffer. Ready and Closed
// close fd and wipe the buffer; message then holds the answer (Ready) or nothing.
enum class ReplyState { Waiting, Ready, Closed };
ORB_EXPORT ReplyState readReply(int fd, std::string& buffer, std::string& message);

// Keeps the secrets in this process's memory to itself: core dumps are off (the core file size
// limit is 0, soft and hard, which the programs it starts inherit) and the process is not
// dumpable (no core file whatever the limit, and other processes of the same user can neither
// attach to it nor read its memory or environment). Every program that holds a password calls
// it first thing. False when either could not be set.
ORB_EXPORT bool keepMemoryPrivate();

}  // namespace rt::os
