// SPDX-License-Identifier: MIT
// A node per caller: --node=auto (ADSHOW_NODE) gives a session that no board or drop file named a
// node the lowest free one. A node is held by an exclusive lock (flock) on node<N>.lock in the
// monitor's folder, kept open while the door runs: two doors never hold the same node, and the
// lock goes with the process however it ends, so a crashed door holds none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Nodes --node=auto takes from, 1 to this; --node=auto:N takes 1 to N.
constexpr int node_auto_default_last = 16;
constexpr int node_max = 255;

struct NodeSetting {
    bool automatic = false;
    int last = node_auto_default_last;
    std::string from = "--node";  // or ADSHOW_NODE: where it was given, for messages
};

// "auto" or "auto:N" (N from 1 to 255); false with `error` (one line) for anything else.
bool node_setting_parse(std::string_view value, NodeSetting& out, std::string& error);

class MonitorDir;

// Locks node<node>.lock in the opened folder `dir` without waiting; the descriptor (kept open) or
// -1 when another process holds it, or with `error` set when the file cannot be had.
int node_lock(const MonitorDir& dir, int node, std::string& error);
// The lowest node from 1 to `last` that `dir` has no holder for; 0 when all are held. `fd` is the
// lock that holds it.
int node_lock_lowest(const MonitorDir& dir, int last, int& fd, std::string& error);

// Binds door_platform.take_node with the resolved --node (ADSHOW_NODE) setting.
void node_start(const NodeSetting& node);
