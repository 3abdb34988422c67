#pragma once
// Which address space a host lies in, as browsers tell a public page from the private network:
// the machine itself (loopback), the private network (private and link-local ranges, IPv4 and
// IPv6), or the public internet. A host name is judged by every address it resolves to.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plat {

// Ordered from the most private: a request may go to a space of its own or a more public one.
enum class AddressSpace { Local = 0, Private = 1, Public = 2 };

// The space of a literal IPv4 or IPv6 address (brackets allowed), or absent for anything else.
std::optional<AddressSpace> addressSpaceOfLiteral(const std::string& address);

// The space of a host: a literal by itself; "localhost" and names under it are local; any other
// name by the most private of the addresses it resolves to within `timeLimit` seconds (absent
// when it resolves to none).
std::optional<AddressSpace> addressSpaceOfHost(const std::string& host, double timeLimit = 5.0);

// Which addresses a name has: the addresses the system's resolver gives for `name`, in its order,
// as text ("192.0.2.1", "2001:db8::1"), IPv4 alone when `ipv4Only`. The lookup runs on a worker
// of its own, since the system's call cannot be cut short: the caller waits for it at most
// `timeLimit` seconds, or until the application ends, and a name not answered by then has no
// addresses (the worker finishes by itself and its answer is dropped).
std::vector<std::string> lookUpAddresses(const std::string& name, bool ipv4Only, double timeLimit);

// Where host names are looked up: the system's resolver by default. A test gives one of its own
// (names it does not know answer no addresses); null puts the system's back.
using HostResolver = std::function<std::vector<std::string>(const std::string& name)>;
void setHostResolver(HostResolver resolver);

}  // namespace plat
