// The port tests' helpers (virtual COM ports, COM maps, message pumping), built into
// this area's tests too.
#include "port/support/PortTestSupport.cpp"
