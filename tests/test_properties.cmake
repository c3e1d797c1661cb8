# Read by CTest after the lists of discovered tests: properties of single
# tests, which gtest_discover_tests can only give a whole executable.

# Each of its two pages runs an X server of its own and the three processes
# of a WebKit view: counted as four, so a parallel run does not starve it.
set_tests_properties("BrowserOrigins.ForeignPagesAreRefusedLoopbackPagesAndToolsServed" PROPERTIES PROCESSORS 4)
