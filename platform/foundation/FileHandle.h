#pragma once
// A handle over an open descriptor, for sockets: a listening socket accepts its connections in
// the background (on the calling thread's run loop) and announces each one with a
// notification; a connected socket is read until its peer ends the stream. A handle that owns
// its descriptor closes it when released.
#include <optional>
#include <string>

#include "platform/runtime/Class.h"

namespace plat {

class FileDescriptorSource;

// Posted on the thread that asked for the connection; the object is the listening handle, the
// user info holds the connection's handle under kFileHandleNotificationFileHandleItem.
inline constexpr const char* kFileHandleConnectionAcceptedNotification = "NSFileHandleConnectionAcceptedNotification";
inline constexpr const char* kFileHandleNotificationFileHandleItem = "NSFileHandleNotificationFileHandleItem";

class FileHandle : public kx::Object {
    KX_DECLARE_CLASS(FileHandle)
public:
    FileHandle();
    FileHandle(int fd, bool closeOnDealloc);
    ~FileHandle() override;

    int fileDescriptor() const { return fd_; }

    // Waits, on the calling thread's run loop, for one connection on this listening socket and
    // posts kFileHandleConnectionAcceptedNotification for it on that thread. Asking again while
    // a wait is under way changes nothing. False when the run loop cannot watch the socket.
    bool acceptConnectionInBackgroundAndNotify();

    // Reads until the peer ends the stream. Nothing (and the bytes so far dropped) when
    // reading fails, when more than `maxBytes` arrive, when the peer sends nothing for
    // `idleSeconds`, or when the stream has not ended `totalSeconds` after the start: a
    // stalled, trickling or endless peer cannot hold the reader forever.
    std::optional<kx::Data> readDataToEndOfFile(std::size_t maxBytes, double idleSeconds, double totalSeconds);
    // As above, and the peer must also send at least `minBytes` in every `windowSeconds` from
    // the start, its first bytes included, until it ends the stream: a peer slow to begin or
    // below the rate is cut within one window, not at the end of the whole transfer's time.
    std::optional<kx::Data> readDataToEndOfFile(std::size_t maxBytes, double idleSeconds, double totalSeconds,
                                                std::size_t minBytes, double windowSeconds);
    // Why the last of those reads gave nothing, naming the bound it met ("more than 1024 bytes
    // came"); empty after a read that gave the stream. Read it on the reading thread, or after
    // that thread handed its result over.
    const std::string& readFailure() const { return readFailure_; }

    // Stops a background wait and closes the descriptor (when owned). Further calls do nothing.
    void closeFile();

private:
    void stopAccepting();

    int fd_ = -1;
    bool owned_ = false;
    std::string readFailure_;
    kx::Ref<FileDescriptorSource> accepting_;
};

}  // namespace plat
