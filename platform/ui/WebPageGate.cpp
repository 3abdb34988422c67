#include "platform/ui/WebPageGate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Condition.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/Poll.h"
#include "platform/foundation/Thread.h"
#include "platform/net/HostAddress.h"
#include "platform/runtime/Lock.h"

namespace plat {

namespace {

// How long a name of a page or a target is looked up before it counts as unknown.
constexpr double kLookupSeconds = 10.0;
// How long a connection to a target may take to be made.
constexpr int kConnectMs = 30000;
// How long a request's head may take to come, and how big it may be.
constexpr int kHeadMs = 60000;
constexpr std::size_t kHeadLimit = 64 * 1024;

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string schemeOf(const std::string& url) {
    const std::size_t colon = url.find(':');
    return colon == std::string::npos ? std::string() : lowered(url.substr(0, colon));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isNetworkScheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

// "scheme://authority" of a URL, lowercase, the origin a page is told apart by; a blob: URL is its
// maker's, and a URL of no host its scheme alone.
std::string originKey(const std::string& url) {
    std::string scheme = schemeOf(url);
    if (scheme == "blob") return originKey(url.substr(5));
    const std::size_t slashes = url.find("://");
    if (!isNetworkScheme(scheme) || slashes == std::string::npos) return scheme;
    const std::size_t end = url.find_first_of("/?#", slashes + 3);
    return lowered(url.substr(0, end));
}

// "host:port" as a proxy is asked for it, for a page's URL ("" when it has no host).
std::string authorityOf(const std::string& url) {
    std::string scheme = schemeOf(url);
    if (scheme == "blob") return authorityOf(url.substr(5));
    if (!isNetworkScheme(scheme)) return {};
    const std::optional<std::string> host = hostAsConnected(url);
    if (!host) return {};
    const std::string origin = originKey(url);
    int port = (scheme == "https" || scheme == "wss") ? 443 : 80;
    // The port, when the authority ends with one (after the brackets of an IPv6 address).
    const std::size_t colon = origin.rfind(':');
    const std::size_t bracket = origin.rfind(']');
    if (colon != std::string::npos && colon > origin.find("://") + 2 && (bracket == std::string::npos || colon > bracket)) {
        const std::string digits = origin.substr(colon + 1);
        if (!digits.empty() && digits.size() <= 5 && std::all_of(digits.begin(), digits.end(), isDigit))
            port = std::stoi(digits);
    }
    return *host + ":" + std::to_string(port);
}

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The head's lines, the first (request or status line) included, without their ends.
std::vector<std::string> linesOf(const std::string& head) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find("\r\n", start);
        if (end == std::string::npos) end = head.size();
        if (end > start) lines.push_back(head.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string fieldName(const std::string& line) {
    const std::size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : lowered(line.substr(0, colon));
}

// A head with the fields about this one connection replaced by `connection`.
std::string withConnection(const std::vector<std::string>& lines, const std::string& first,
                           const std::string& connection) {
    std::string out = first + "\r\n";
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string name = fieldName(lines[i]);
        if (name == "connection" || name == "keep-alive" || name == "proxy-connection" || name == "proxy-authorization")
            continue;
        out += lines[i] + "\r\n";
    }
    return out + "Connection: " + connection + "\r\n\r\n";
}

// What a request through the gate asks for.
struct Target {
    std::string host;  // lowercase; an IPv6 address in brackets
    int port = 0;
    std::string url;   // as the page asked it, for the line
    bool tunnel = false;
    std::string head;  // for a plain request: the head to send on
};

// "host[:port]" with the port given when none is written; false when it cannot be read.
bool readAuthority(std::string authority, int defaultPort, Target& target) {
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    std::string port;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        target.host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return false;
            port = authority.substr(close + 2);
        }
    } else {
        const std::size_t colon = authority.find(':');
        target.host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    target.host = lowered(target.host);
    target.port = defaultPort;
    if (!port.empty()) {
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit)) return false;
        target.port = std::stoi(port);
    }
    return !target.host.empty() && target.port > 0 && target.port < 65536;
}

// The request's head read: where it goes and what to send on; absent when it is no request a
// gate serves.
std::optional<Target> readRequest(const std::string& head) {
    const std::vector<std::string> lines = linesOf(head);
    if (lines.empty()) return std::nullopt;
    const std::string& line = lines.front();
    const std::size_t a = line.find(' ');
    const std::size_t b = a == std::string::npos ? std::string::npos : line.find(' ', a + 1);
    if (b == std::string::npos) return std::nullopt;
    const std::string method = line.substr(0, a);
    const std::string uri = line.substr(a + 1, b - a - 1);
    const std::string version = line.substr(b + 1);
    Target target;
    if (method == "CONNECT") {
        target.tunnel = true;
        if (!readAuthority(uri, 443, target)) return std::nullopt;
        target.url = "https://" + uri;
        return target;
    }
    const std::string scheme = schemeOf(uri);
    const std::size_t slashes = uri.find("://");
    if ((scheme != "http" && scheme != "ws") || slashes == std::string::npos) return std::nullopt;
    const std::size_t pathStart = uri.find_first_of("/?#", slashes + 3);
    if (!readAuthority(uri.substr(slashes + 3, pathStart - slashes - 3), 80, target)) return std::nullopt;
    std::string path = pathStart == std::string::npos ? std::string("/") : uri.substr(pathStart);
    if (path.front() != '/') path = "/" + path;
    if (const std::size_t hash = path.find('#'); hash != std::string::npos) path.resize(hash);
    target.url = uri;
    const bool upgrade = std::any_of(lines.begin() + 1, lines.end(),
                                     [](const std::string& l) { return fieldName(l) == "upgrade"; });
    // One request a connection: the next one, wherever it goes, is judged on a connection of
    // its own.
    target.head = withConnection(lines, method + " " + path + " " + version, upgrade ? "Upgrade" : "close");
    return target;
}

}  // namespace

struct WebPageGate::State {
    plat::Mutex lock;
    int listenFd = -1;
    int port = 0;
    Refused refused;
    bool closed = false;
    // The pages the view is judged by, the most public deciding, and those of the document an
    // engine's own load is replacing (until it commits, but for the load's own host).
    std::vector<std::string> pages;
    std::vector<std::string> retiring;
    std::string started;
    std::string startedAuthority;
    // Changes whenever the pages do: a tunnel made before is judged again.
    std::uint64_t epoch = 0;
    // The space of each host: the address a connection was made to, or, for a page no connection
    // of ours loaded, the addresses its name has.
    std::map<std::string, AddressSpace> spaces;
    // The descriptors of connections under way, shut down when the gate closes or the gates stop.
    std::set<int> connections;
    // The refusals told since the engine's own load began: an engine that asks again (a style
    // sheet its scanner asked for first) hears the refusal again, the page's client once.
    std::set<std::pair<std::string, std::string>> told;
    // Why the last connection to each "host:port" was not made, for the load's failure.
    std::map<std::string, std::pair<WebPageFailure, std::string>> failures;

    void refuse(const std::string& page, const std::string& url) {
        {
            std::lock_guard g(lock);
            if (!told.emplace(page, url).second) return;
        }
        refused(page, url);
    }
    void failed(const std::string& authority, WebPageFailure failure, std::string why) {
        std::lock_guard g(lock);
        // A few are enough: the failure is read as soon as the engine reports the load's.
        if (failures.size() > 64) failures.clear();
        failures[authority] = {failure, std::move(why)};
    }

    struct Floor {
        AddressSpace space = AddressSpace::Public;
        std::string page;
        std::uint64_t epoch = 0;
    };
    Floor floorFor(const std::string& authority, const std::stop_token& stop);
    AddressSpace pageSpace(const std::string& url, const std::stop_token& stop);
    void shutDownConnections() {
        for (int fd : connections) ::shutdown(fd, SHUT_RDWR);
    }
};

namespace {

struct Server {
    plat::Mutex lock;
    Condition ended{"the web pages' gates' threads"};
    // Gates listening: the accepting thread closes the socket of each once it is closed.
    std::vector<std::shared_ptr<WebPageGate::State>> listening;
    // Every gate with connections possibly under way.
    std::vector<std::weak_ptr<WebPageGate::State>> all;
    int wake = -1;
    // Written once when the gates stop, and readable from then on.
    int stopped = -1;
    std::stop_source stop;
    bool stopping = false;
    bool accepting = false;
    // Threads of the gates running.
    int running = 0;
};

Server& server() {
    // Never destroyed: its threads may outlive the static objects at exit.
    static Server* s = new Server;
    return *s;
}

void signalStop() {
    Server& s = server();
    std::vector<std::weak_ptr<WebPageGate::State>> all;
    {
        std::lock_guard l(s.lock);
        s.stopping = true;
        all = s.all;
    }
    s.stop.request_stop();
    const std::uint64_t one = 1;
    if (s.stopped >= 0) [[maybe_unused]] ssize_t n = ::write(s.stopped, &one, sizeof one);
    for (const auto& weak : all) {
        if (auto gate = weak.lock()) {
            std::lock_guard g(gate->lock);
            gate->shutDownConnections();
        }
    }
}

void threadEnded() {
    Server& s = server();
    {
        std::lock_guard l(s.lock);
        --s.running;
    }
    s.ended.notify_all();
}

// Until the descriptor is readable (true), the gates stop or the time passes (false).
bool awaitReadable(int fd, int timeoutMs) {
    pollfd p[2] = {{fd, POLLIN, 0}, {server().stopped, POLLIN, 0}};
    for (;;) {
        const int n = pollFor(p, 2, timeoutMs, WaitKind::Descriptor, "a connection through a web page's gate");
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && !p[1].revents && p[0].revents;
    }
}

std::optional<std::string> readHead(int fd, std::string& rest) {
    std::string in;
    char buffer[8192];
    for (;;) {
        if (const std::size_t end = in.find("\r\n\r\n"); end != std::string::npos) {
            rest = in.substr(end + 4);
            return in.substr(0, end + 4);
        }
        if (in.size() > kHeadLimit || !awaitReadable(fd, kHeadMs)) return std::nullopt;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        in.append(buffer, static_cast<std::size_t>(n));
    }
}

// A connection to the address, made within kConnectMs; -1 when none. Listed with the gate's
// connections, so that its closing reaches it.
int connectTo(WebPageGate::State& gate, const addrinfo& address, bool& timedOut) {
    const int fd = ::socket(address.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    {
        std::lock_guard g(gate.lock);
        if (gate.closed) {
            ::close(fd);
            return -1;
        }
        gate.connections.insert(fd);
    }
    bool made = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0;
    if (!made && errno == EINPROGRESS) {
        pollfd p[2] = {{fd, POLLOUT, 0}, {server().stopped, POLLIN, 0}};
        int n;
        do {
            n = pollFor(p, 2, kConnectMs, WaitKind::Descriptor, "a connection through a web page's gate");
        } while (n < 0 && errno == EINTR);
        timedOut = n == 0;
        int error = 0;
        socklen_t size = sizeof error;
        made = n > 0 && !p[1].revents && (p[0].revents & POLLOUT) &&
               ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    if (made) made = ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
    if (made) return fd;
    {
        std::lock_guard g(gate.lock);
        gate.connections.erase(fd);
    }
    ::close(fd);
    return -1;
}

void forget(WebPageGate::State& gate, int fd) {
    if (fd < 0) return;
    {
        std::lock_guard g(gate.lock);
        gate.connections.erase(fd);
    }
    ::close(fd);
}

// The addresses a connection to `host` is made to, as text.
std::vector<std::string> addressesOfTarget(const std::string& host, const std::stop_token& stop) {
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // An address however it is written ("127.1", "0x7f000001" and "[::ffff:7f00:1]" alike).
    if (::getaddrinfo(bare.c_str(), nullptr, &hints, &found) == 0 && found) {
        char text[INET6_ADDRSTRLEN] = {};
        std::vector<std::string> out;
        if (::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            out.emplace_back(text);
        ::freeaddrinfo(found);
        return out;
    }
    if (isLocalhostName(bare)) return {"127.0.0.1", "::1"};
    while (!bare.empty() && bare.back() == '.') bare.pop_back();
    return addressesOfName(bare, kLookupSeconds, stop);
}

// Bytes both ways until both ends are done or the gate closes. A plain request's answer has its
// head's connection fields replaced, so that the engine asks its next request on a connection of
// its own; a tunnel is judged again whenever the pages it is judged by changed.
void relay(WebPageGate::State& gate, int client, int upstream, const Target& target, AddressSpace connected,
           std::uint64_t judged, const std::stop_token& stop) {
    const std::string authority = target.host + ":" + std::to_string(target.port);
    bool headDone = target.tunnel;
    std::string answerHead;
    bool clientOpen = true, upstreamOpen = true;
    char buffer[64 * 1024];
    while (clientOpen || upstreamOpen) {
        pollfd p[3] = {{clientOpen ? client : -1, POLLIN, 0},
                       {upstreamOpen ? upstream : -1, POLLIN, 0},
                       {server().stopped, POLLIN, 0}};
        const int n = pollFor(p, 3, -1, WaitKind::Descriptor, "a connection through a web page's gate");
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || p[2].revents) return;
        if (p[0].revents) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                clientOpen = false;
                ::shutdown(upstream, SHUT_WR);
            } else {
                std::uint64_t epoch;
                {
                    std::lock_guard g(gate.lock);
                    epoch = gate.epoch;
                }
                if (epoch != judged) {
                    const WebPageGate::State::Floor floor = gate.floorFor(authority, stop);
                    judged = floor.epoch;
                    if (connected < floor.space) {
                        gate.refuse(floor.page, target.url);
                        return;
                    }
                }
                if (!sendAll(upstream, std::string_view(buffer, static_cast<std::size_t>(got)))) return;
            }
        }
        if (p[1].revents) {
            const ssize_t got = ::recv(upstream, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                upstreamOpen = false;
                if (!headDone && !answerHead.empty() && !sendAll(client, answerHead)) return;
                ::shutdown(client, SHUT_WR);
                continue;
            }
            if (headDone) {
                if (!sendAll(client, std::string_view(buffer, static_cast<std::size_t>(got)))) return;
                continue;
            }
            answerHead.append(buffer, static_cast<std::size_t>(got));
            while (!headDone) {
                const std::size_t end = answerHead.find("\r\n\r\n");
                if (end == std::string::npos) {
                    // No head to read: passed on as it is.
                    if (answerHead.size() > kHeadLimit) {
                        headDone = true;
                        if (!sendAll(client, answerHead)) return;
                        answerHead.clear();
                    }
                    break;
                }
                const std::vector<std::string> lines = linesOf(answerHead.substr(0, end + 4));
                const std::string status = lines.empty() ? std::string() : lines.front();
                const int code = status.size() >= 12 ? std::atoi(status.c_str() + 9) : 0;
                std::string head = answerHead.substr(0, end + 4);
                answerHead.erase(0, end + 4);
                if (code >= 100 && code < 200 && code != 101) {
                    if (!sendAll(client, head)) return;
                    continue;
                }
                headDone = true;
                if (code != 101) head = withConnection(lines, status, "close");
                if (!sendAll(client, head) || !sendAll(client, answerHead)) return;
                answerHead.clear();
            }
        }
    }
}

void serve(const std::shared_ptr<WebPageGate::State>& gate, int client) {
    const std::stop_token stop = server().stop.get_token();
    std::string rest;
    const std::optional<std::string> head = readHead(client, rest);
    const std::optional<Target> target = head ? readRequest(*head) : std::nullopt;
    if (!target) return;
    const std::string authority = target->host + ":" + std::to_string(target->port);
    const WebPageGate::State::Floor floor = gate->floorFor(authority, stop);
    // Each address judged as the engine's own connections judge theirs, on the socket address
    // it is about to connect to.
    int upstream = -1;
    bool refused = false;
    bool timedOut = false;
    AddressSpace connected = AddressSpace::Public;
    const std::vector<std::string> addresses = addressesOfTarget(target->host, stop);
    for (const std::string& address : addresses) {
        if (stop.stop_requested()) return;
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(address.c_str(), std::to_string(target->port).c_str(), &hints, &found) != 0 || !found) continue;
        const std::optional<AddressSpace> space = addressSpaceOfSocketAddress(found->ai_addr, found->ai_addrlen);
        // An address whose space cannot be told is taken as the most private.
        if (!space || *space < floor.space) {
            refused = true;
        } else {
            upstream = connectTo(*gate, *found, timedOut);
            connected = *space;
        }
        ::freeaddrinfo(found);
        if (upstream >= 0) break;
    }
    if (upstream < 0) {
        // The page hears the failure a direct connection would have had.
        if (refused) {
            gate->failed(authority, WebPageFailure::CannotConnectToHost,
                         "the page may not reach " + authority + " from " + addressSpaceName(floor.space));
            gate->refuse(floor.page, target->url);
        } else if (addresses.empty()) {
            gate->failed(authority, WebPageFailure::CannotFindHost, "no address was found for " + target->host);
        } else if (timedOut) {
            gate->failed(authority, WebPageFailure::TimedOut, "the connection to " + authority + " timed out");
        } else {
            gate->failed(authority, WebPageFailure::CannotConnectToHost, "could not connect to " + authority);
        }
        return;
    }
    {
        std::lock_guard g(gate->lock);
        gate->failures.erase(authority);
        gate->spaces[target->host] = connected;
    }
    const bool sent = target->tunnel ? sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
                                           (rest.empty() || sendAll(upstream, rest))
                                     : sendAll(upstream, target->head + rest);
    if (sent) relay(*gate, client, upstream, *target, connected, floor.epoch, stop);
    forget(*gate, upstream);
}

void acceptLoop() {
    Server& s = server();
    for (;;) {
        std::vector<pollfd> polled = {{s.wake, POLLIN, 0}, {s.stopped, POLLIN, 0}};
        std::vector<std::shared_ptr<WebPageGate::State>> gates;
        {
            std::lock_guard l(s.lock);
            std::erase_if(s.listening, [](const std::shared_ptr<WebPageGate::State>& gate) {
                std::lock_guard g(gate->lock);
                if (!gate->closed) return false;
                ::close(gate->listenFd);
                gate->listenFd = -1;
                return true;
            });
            std::erase_if(s.all, [](const std::weak_ptr<WebPageGate::State>& gate) { return gate.expired(); });
            gates = s.listening;
        }
        for (const auto& gate : gates) polled.push_back({gate->listenFd, POLLIN, 0});
        const int n = pollFor(polled.data(), polled.size(), -1, WaitKind::Descriptor, "the web pages' gates");
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || polled[1].revents) break;
        if (polled[0].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t got = ::read(s.wake, &count, sizeof count);
        }
        for (std::size_t i = 0; i < gates.size(); ++i) {
            if (!(polled[i + 2].revents & POLLIN)) continue;
            const int fd = ::accept4(gates[i]->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            {
                // A gate closed meanwhile serves nothing more.
                std::lock_guard g(gates[i]->lock);
                if (gates[i]->closed) {
                    ::close(fd);
                    continue;
                }
                gates[i]->connections.insert(fd);
            }
            {
                std::lock_guard l(s.lock);
                ++s.running;
            }
            auto gate = gates[i];
            const bool started = Thread::detach("Web page gate", [gate, fd] {
                serve(gate, fd);
                forget(*gate, fd);
                threadEnded();
            });
            if (!started) {
                forget(*gate, fd);
                threadEnded();
            }
        }
    }
    {
        std::lock_guard l(s.lock);
        for (const auto& gate : s.listening) {
            std::lock_guard g(gate->lock);
            ::close(gate->listenFd);
            gate->listenFd = -1;
        }
        s.listening.clear();
        s.accepting = false;
    }
    threadEnded();
}

}  // namespace

AddressSpace WebPageGate::State::pageSpace(const std::string& url, const std::stop_token& stop) {
    const std::string scheme = schemeOf(url);
    // The application's own pages: its HTML, its files.
    if (url.empty() || scheme == "about" || scheme == "file" || scheme == "data") return AddressSpace::Local;
    if (scheme == "blob") return pageSpace(url.substr(5), stop);
    if (!isNetworkScheme(scheme)) return AddressSpace::Public;
    const std::optional<std::string> host = hostAsConnected(url);
    if (!host) return AddressSpace::Public;
    {
        std::lock_guard g(lock);
        if (auto known = spaces.find(*host); known != spaces.end()) return known->second;
    }
    std::optional<AddressSpace> space = addressSpaceOfLiteral(*host);
    if (!space && isLocalhostName(*host)) space = AddressSpace::Local;
    if (!space) {
        std::string name = *host;
        while (!name.empty() && name.back() == '.') name.pop_back();
        for (const std::string& address : addressesOfName(name, kLookupSeconds, stop)) {
            if (auto one = addressSpaceOfLiteral(address); one && (!space || *one < *space)) space = one;
        }
    }
    // A page whose host is not known here is taken as public.
    const AddressSpace out = space.value_or(AddressSpace::Public);
    std::lock_guard g(lock);
    spaces.emplace(*host, out);
    return out;
}

WebPageGate::State::Floor WebPageGate::State::floorFor(const std::string& authority, const std::stop_token& stop) {
    std::vector<std::string> judged;
    Floor floor;
    {
        std::lock_guard g(lock);
        judged = pages;
        // The engine's own load reaches its own host as the page it loads.
        if (authority != startedAuthority) judged.insert(judged.begin(), retiring.begin(), retiring.end());
        floor.epoch = epoch;
    }
    // A view shown nothing yet is judged as a public page.
    if (judged.empty()) return floor;
    floor.space = AddressSpace::Local;
    floor.page = judged.front();
    for (const std::string& page : judged) {
        const AddressSpace space = pageSpace(page, stop);
        if (space >= floor.space) {
            floor.space = space;
            floor.page = page;
        }
    }
    return floor;
}

std::shared_ptr<WebPageGate> WebPageGate::open(Refused refused) {
    Server& s = server();
    static const bool prepared = [] {
        Server& srv = server();
        srv.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        srv.stopped = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        Thread::addEndHook(signalStop);
        return srv.wake >= 0 && srv.stopped >= 0;
    }();
    if (!prepared) return nullptr;
    auto state = std::make_shared<State>();
    state->refused = std::move(refused);
    state->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof where;
    if (state->listenFd < 0 || ::bind(state->listenFd, reinterpret_cast<sockaddr*>(&where), size) != 0 ||
        ::listen(state->listenFd, 64) != 0 ||
        ::getsockname(state->listenFd, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
        if (state->listenFd >= 0) ::close(state->listenFd);
        return nullptr;
    }
    state->port = ntohs(where.sin_port);
    bool start = false;
    {
        std::lock_guard l(s.lock);
        if (s.stopping) {
            ::close(state->listenFd);
            return nullptr;
        }
        s.listening.push_back(state);
        s.all.push_back(state);
        if (!s.accepting) {
            s.accepting = true;
            ++s.running;
            start = true;
        }
    }
    if (start && !Thread::detach("Web page gates", acceptLoop)) {
        std::lock_guard l(s.lock);
        s.accepting = false;
        --s.running;
        std::erase(s.listening, state);
        ::close(state->listenFd);
        return nullptr;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(s.wake, &one, sizeof one);
    return std::shared_ptr<WebPageGate>(new WebPageGate(std::move(state)));
}

WebPageGate::WebPageGate(std::shared_ptr<State> state) : state_(std::move(state)) {}

WebPageGate::~WebPageGate() {
    {
        std::lock_guard g(state_->lock);
        state_->closed = true;
        state_->shutDownConnections();
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(server().wake, &one, sizeof one);
}

int WebPageGate::port() const { return state_->port; }

void WebPageGate::startPage(const std::string& url) {
    std::lock_guard g(state_->lock);
    state_->told.clear();
    for (std::string& page : state_->pages) state_->retiring.push_back(std::move(page));
    state_->pages = {url};
    state_->started = url;
    state_->startedAuthority = authorityOf(url);
    ++state_->epoch;
}

void WebPageGate::addPage(const std::string& url) {
    const std::string scheme = schemeOf(url);
    // A document of no origin of its own is its maker's, which is judged already.
    if (!isNetworkScheme(scheme) && !(scheme == "blob" && isNetworkScheme(schemeOf(url.substr(5))))) return;
    const std::string key = originKey(url);
    std::lock_guard g(state_->lock);
    if (std::any_of(state_->pages.begin(), state_->pages.end(),
                    [&](const std::string& page) { return originKey(page) == key; }))
        return;
    state_->pages.push_back(url);
    ++state_->epoch;
}

void WebPageGate::committed(const std::string& url) {
    std::lock_guard g(state_->lock);
    // The engine's load, or where its redirects led; a document of the page's own that was on its
    // way before replaces nothing of it.
    const std::string key = originKey(url);
    if (state_->started.empty() || std::none_of(state_->pages.begin(), state_->pages.end(), [&](const std::string& page) {
            return originKey(page) == key;
        }))
        return;
    state_->started.clear();
    state_->retiring.clear();
    state_->startedAuthority.clear();
    ++state_->epoch;
}

std::optional<std::pair<WebPageFailure, std::string>> WebPageGate::failureOf(const std::string& url) const {
    const std::string authority = authorityOf(url);
    std::lock_guard g(state_->lock);
    auto found = state_->failures.find(authority);
    if (found == state_->failures.end()) return std::nullopt;
    return found->second;
}

void WebPageGate::stopAll(double seconds) {
    signalStop();
    Server& s = server();
    DeclaredWait declared("the application's end joins the web pages' gates within its bound");
    std::unique_lock l(s.lock);
    s.ended.wait_for(l, std::chrono::duration<double>(seconds), [&] { return s.running == 0; });
}

}  // namespace plat
