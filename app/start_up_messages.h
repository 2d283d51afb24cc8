// What the user is told on standard error at start, apart from the trace on standard output:
// why the server cannot serve, or where its files come from, where the interface is, how to stop
// it, what to do when its files or the browser are missing, and what in the content folder will
// not be served as its author expects. Each text is whole lines that fit a default console.
#pragma once

#include <string>

struct ContentSurvey;

// `portInUse` where the system refused the port because another socket holds it.
std::string cannotServeText(const std::string& failure, const std::string& reason, bool portInUse);
std::string howToUseText(const std::string& url, bool browserOpened);
// One line for each kind of fault the look found, and one where it stopped short; empty when it
// found nothing.
std::string contentLookText(const ContentSurvey& survey);
