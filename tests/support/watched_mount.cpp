// SPDX-License-Identifier: GPL-3.0-or-later
// watched_mount FOLDER: a process that holds a descriptor of a file on a FUSE mount of its own, on
// FOLDER, and tells which processes asked that file system about it: what a hung NFS, SSHFS or FUSE
// mount would keep waiting, here answered at once with an error. The mount lives in a mount namespace
// of this process only, so no other program meets it while walking the file system; only a look
// through this process's descriptors reaches it.
// It prints "ready" and the descriptor's number once it holds it; for each line "report" on its input
// it prints "asked by:" and the process id of every request so far that came from another process,
// and it ends at the end of its input. Needs root (a mount namespace and /dev/fuse).

#include <linux/fuse.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex asked_mutex;
std::vector<unsigned> asked_by;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "watched_mount: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

void reply(int device, const fuse_in_header &request, int error, const void *body, size_t size) {
    std::vector<char> message(sizeof(fuse_out_header) + size);
    const fuse_out_header header{uint32_t(message.size()), -error, request.unique};
    std::memcpy(message.data(), &header, sizeof header);
    if (size)
        std::memcpy(message.data() + sizeof header, body, size);
    if (write(device, message.data(), message.size()) < 0 && errno != ENOENT)
        fail("cannot answer the kernel");
}

// Answers the kernel's handshake, and every other request with an error, noting who asked.
void serve(int device) {
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 20));
    for (;;) {
        const ssize_t length = read(device, buffer.data(), buffer.size());
        if (length < 0) {
            if (errno == EINTR || errno == ENOENT)
                continue;
            return;
        }
        fuse_in_header request;
        std::memcpy(&request, buffer.data(), sizeof request);
        if (request.opcode == FUSE_INIT) {
            fuse_init_out init{};
            init.major = FUSE_KERNEL_VERSION;
            init.minor = FUSE_KERNEL_MINOR_VERSION;
            init.max_write = 4096;
            reply(device, request, 0, &init, sizeof init);
            continue;
        }
        if (request.pid != unsigned(getpid())) {
            const std::lock_guard lock(asked_mutex);
            asked_by.push_back(request.pid);
        }
        if (request.opcode != FUSE_FORGET && request.opcode != FUSE_BATCH_FORGET &&
            request.opcode != FUSE_INTERRUPT)
            reply(device, request, EIO, nullptr, 0);
    }
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: watched_mount EMPTY_FOLDER\n");
        return 2;
    }
    const char *folder = argv[1];
    if (unshare(CLONE_NEWNS) != 0)
        fail("cannot make a mount namespace");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("cannot make the mounts private");
    const int device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0)
        fail("cannot open /dev/fuse");
    const std::string options = "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0";
    if (mount("watched", folder, "fuse.watched", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        fail("cannot mount");
    std::thread(serve, device).detach();
    // O_PATH asks nothing of the file system, so taking the descriptor does not wait for the server.
    const int held = open(folder, O_PATH | O_CLOEXEC);
    if (held < 0)
        fail("cannot open the mount's root");
    std::cout << "ready " << held << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line != "report")
            continue;
        std::string text = "asked by:";
        {
            const std::lock_guard lock(asked_mutex);
            for (const unsigned pid : asked_by)
                text += ' ' + std::to_string(pid);
        }
        std::cout << text << std::endl;
    }
    close(held);
    umount2(folder, MNT_DETACH);
    // The server's thread is still reading the device.
    std::_Exit(0);
}
