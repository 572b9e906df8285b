# The service's sources, relative to programs/qvdomain-serve/: all but its
# main(). The program, its tests and its fuzz target build them from here.
set(QVDOMAIN_SERVE_SOURCES
    DnsMessage.cpp
    DnsServer.cpp
    Log.cpp
    Maps.cpp
    Protocol.cpp
    Server.cpp
    Signals.cpp
    Squid.cpp)
