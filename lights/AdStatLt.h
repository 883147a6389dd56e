#pragma once
// The status lights and the light controller that drives them from a port.
#include "lights/SLController.h"
#include "lights/StatusLight.h"

// Makes TApdStatusLight and TApdSLController loadable from stored forms; idempotent.
// Done at start-up too.
void RegisterStatusLightClasses();
