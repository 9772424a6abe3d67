// Points the network client at race control and the settings, which sit
// above it.
#pragma once

void net_hooks_install();
