#pragma once
// Which address space a host lies in, as browsers tell a public page from the private network:
// the machine itself (loopback), the private network (private and link-local ranges, IPv4 and
// IPv6), or the public internet. A host name is judged by every address it resolves to.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace plat {

// Ordered from the most private: a request may go to a space of its own or a more public one.
enum class AddressSpace { Local = 0, Private = 1, Public = 2 };

// The space of a literal IPv4 or IPv6 address (brackets allowed), or absent for anything else.
std::optional<AddressSpace> addressSpaceOfLiteral(const std::string& address);

// The space of the address a socket is about to connect to (an IPv4 or IPv6 socket address), and
// its text in `text` when given; absent for any other kind of address.
std::optional<AddressSpace> addressSpaceOfSocketAddress(const void* socketAddress, std::size_t length,
                                                        std::string* text = nullptr);

// How a line names a space: "this machine", "the private network", "the public internet".
const char* addressSpaceName(AddressSpace space);

// The host a connection to `url` goes to, as the HTTP library reads the URL: percent-decoded,
// an IPv4 address in any of its short or numeric forms written out in four parts ("127.1",
// "0x7f000001" and "%31%32%37.0.0.1" all give "127.0.0.1"), lowercase, a trailing dot kept.
// Absent when the library cannot read the URL.
std::optional<std::string> hostAsConnected(const std::string& url);

// Tests stand an address of this machine in for a host elsewhere: an address (as text, e.g.
// "127.0.0.2") in `spaces` is judged to lie in the space given, wherever it is judged. Empty
// puts the plain judgement back.
void setAddressSpaceOverrides(std::map<std::string, AddressSpace> spaces);

// Whether `host` names this machine by name alone: "localhost" and names under it, in any case,
// a trailing dot allowed.
bool isLocalhostName(const std::string& host);

// The space of a host: a literal by itself; "localhost" and names under it are local; any other
// name by the most private of the addresses it resolves to within `timeLimit` seconds (absent
// when it resolves to none).
std::optional<AddressSpace> addressSpaceOfHost(const std::string& host, double timeLimit = 5.0);

// Which addresses a name has: the addresses the system's resolver gives for `name`, in its order,
// as text ("192.0.2.1", "2001:db8::1"), IPv4 alone when `ipv4Only`. The lookup runs on a worker
// of its own, since the system's call cannot be cut short: the caller waits for it at most
// `timeLimit` seconds, or until the application ends (or `cancel` is asked to stop, when given),
// and a name not answered by then has no addresses (the worker finishes by itself and its answer
// is dropped).
std::vector<std::string> lookUpAddresses(const std::string& name, bool ipv4Only, double timeLimit,
                                         std::stop_token cancel = {});

// The addresses a connection to `name` is made to, IPv4 and IPv6: the resolver a test gave
// (setHostResolver) or the system's, as lookUpAddresses waits for it.
std::vector<std::string> addressesOfName(const std::string& name, double timeLimit, std::stop_token cancel = {});

// Where host names are looked up: the system's resolver by default. A test gives one of its own
// (names it does not know answer no addresses); null puts the system's back.
using HostResolver = std::function<std::vector<std::string>(const std::string& name)>;
void setHostResolver(HostResolver resolver);

}  // namespace plat
