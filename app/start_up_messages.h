// What the user is told on standard error at start, apart from the trace on standard output:
// why the server cannot serve, or where its files come from, where the interface is, how to stop
// it, and what to do when its files or the browser are missing.
#pragma once

#include <ostream>
#include <string>

void tellCannotServe(std::ostream& out, const std::string& failure, const std::string& reason);
void tellHowToUse(std::ostream& out, const std::string& url, bool browserOpened);
