// Winsock's host lookups over getaddrinfo/getnameinfo. Winsock keeps one result per thread, so
// each thread has its own entry here and two threads' lookups never overwrite each other.
#include "platform/linux/socket_runtime.h"
#include "platform/linux/winsock_errors.h"
#include "platform/socket_api.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// Owns the memory behind the hostent given to callers: its pointers lead into name, addressList,
// addresses and noAliases. The result therefore lasts until the same thread's next successful
// lookup or its exit; a failed lookup returns before touching it.
struct ThreadHostEntry {
    hostent entry{};
    std::string name;
    std::vector<in_addr> addresses;
    std::vector<char*> addressList;
    char* noAliases[1] = {nullptr};

    // Rebuilds the pointers from the current name and addresses, so both must be final before the
    // call. Two addresses give a list of three pointers, the last one null.
    hostent* publish() {
        addressList.clear();
        for (in_addr& address : addresses) {
            addressList.push_back(reinterpret_cast<char*>(&address));
        }
        addressList.push_back(nullptr);
        entry.h_name = name.data();
        entry.h_aliases = noAliases;
        entry.h_addrtype = AF_INET;
        entry.h_length = sizeof(in_addr);
        entry.h_addr_list = addressList.data();
        return &entry;
    }
};

thread_local ThreadHostEntry threadEntry;

std::string thisMachineName() {
    char buffer[256] = {};
    // The zeroed buffer and the byte held back keep the name terminated even if it fills the other
    // 255.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
        return "localhost";
    }
    return buffer;
}

} // namespace

int gethostname(char* name, int length) {
    if (linux_layer::refusedBeforeStartup()) {
        return SOCKET_ERROR;
    }
    if (name == nullptr || length <= 0) {
        linux_layer::setLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    if (::gethostname(name, static_cast<std::size_t>(length)) != 0) {
        return linux_layer::failWithErrno();
    }
    // POSIX leaves open whether a truncated name ends in a null, so the last byte is set
    // regardless.
    name[length - 1] = '\0';
    return 0;
}

hostent* gethostbyname(const char* name) {
    if (linux_layer::refusedBeforeStartup()) {
        return nullptr;
    }
    if (name == nullptr) {
        linux_layer::setLastError(WSAEFAULT);
        return nullptr;
    }
    // The empty name means this machine, as it does to Winsock.
    const std::string wanted = *name == '\0' ? thisMachineName() : std::string(name);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(wanted.c_str(), nullptr, &hints, &found);
    // The result is a lookup code of getaddrinfo's own, not an errno value, hence the separate
    // translation.
    if (result != 0) {
        linux_layer::setLastError(linux_layer::winsockCodeOfLookupError(result));
        return nullptr;
    }
    ThreadHostEntry& slot = threadEntry;
    // Only the first result carries the canonical name, and it must be copied before freeaddrinfo
    // releases it.
    slot.name = found->ai_canonname != nullptr ? found->ai_canonname : wanted;
    slot.addresses.clear();
    for (const addrinfo* item = found; item != nullptr; item = item->ai_next) {
        in_addr address = reinterpret_cast<const sockaddr_in*>(item->ai_addr)->sin_addr;
        // Repeated addresses are dropped and the order of first appearance is kept: A, B, A
        // becomes A, B.
        bool seen = false;
        for (const in_addr& known : slot.addresses) {
            seen = seen || known.s_addr == address.s_addr;
        }
        if (!seen) {
            slot.addresses.push_back(address);
        }
    }
    ::freeaddrinfo(found);
    // Pointers are taken only now because push_back may have moved the addresses while the list
    // grew.
    return slot.publish();
}

hostent* gethostbyaddr(const char* address, int length, int type) {
    if (linux_layer::refusedBeforeStartup()) {
        return nullptr;
    }
    if (address == nullptr || length != static_cast<int>(sizeof(in_addr)) || type != AF_INET) {
        // A null address takes precedence; a wrong length, such as 16 bytes, or another family
        // gives WSAEAFNOSUPPORT.
        linux_layer::setLastError(address == nullptr ? WSAEFAULT : WSAEAFNOSUPPORT);
        return nullptr;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    // Copied bytewise, since a char pointer promises no alignment for in_addr.
    std::memcpy(&peer.sin_addr, address, sizeof(in_addr));
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD turns a missing name into an error; otherwise the numeric address would come
    // back as text.
    const int result = ::getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, host,
                                     sizeof host, nullptr, 0, NI_NAMEREQD);
    if (result != 0) {
        linux_layer::setLastError(linux_layer::winsockCodeOfLookupError(result));
        return nullptr;
    }
    ThreadHostEntry& slot = threadEntry;
    slot.name = host;
    slot.addresses.assign(1, peer.sin_addr);
    return slot.publish();
}

} // namespace platform
