# The library's sources, relative to src/. Every build of the library reads
# them from here: the library and the programs, the fuzzers, the playground's
# WebAssembly module and the Python extension (python/setup.py parses the
# set() lists below, so keep each one a plain list of file names).

# The matcher, the validator and their C++ interface: all that the
# playground's module needs (it is built without exceptions).
set(QVDOMAIN_CORE_SOURCES
    core/QVDomainMatch.cpp
    core/QVDomainValidate.cpp
    core/QVDomainApi.cpp)

# The rule set, and the C interface of the core and of the set (the core's C
# calls stay out of the playground's module, which has no use for them).
set(QVDOMAIN_SET_SOURCES
    core/QVDomainC.cpp
    set/PatternSet.cpp
    set/PatternSetC.cpp
    set/Index.cpp)

# The rule-file reader, the loader of rule files into a set, in C++ and C, and
# a rule's status (what the repair and the limit do to it).
set(QVDOMAIN_RULES_SOURCES
    rules/RuleFile.cpp
    rules/MapFile.cpp
    rules/RuleList.cpp
    rules/RuleListC.cpp
    rules/RuleStatus.cpp)

# The lint: the plain reading and the kinds of surprise, the probes and
# their search, and the reports.
set(QVDOMAIN_LINT_SOURCES
    lint/PlainReading.cpp
    lint/Kinds.cpp
    lint/Probes.cpp
    lint/Exact.cpp
    lint/Report.cpp)

# The lint of a list of rules, which asks the rule set (the playground's
# module has none).
set(QVDOMAIN_LINT_LIST_SOURCES
    lint/List.cpp)
