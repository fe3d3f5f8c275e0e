// SPDX-License-Identifier: MIT
// The door's side of the monitor: the node's socket, the attached monitors (admon) and the
// console hook that shows them the local screen and takes their keys as local keys.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/monitor_protocol.h"
#include "platform/platform.h"

// Serves one node's socket. Never blocks: every socket is non-blocking, and a monitor whose
// output backs up past `out_limit` or that misbehaves is dropped.
class MonitorServer final : public Pollable {
public:
    struct Options {
        std::string dir;            // the socket folder's path, for messages (and opened from it
                                    // when `folder` is not given)
        std::shared_ptr<const MonitorDir> folder;  // the folder, opened and checked private
        uid_t door_uid = 0;         // who the door runs as; that user and root may attach
        std::size_t max_clients = 16;
        std::size_t out_limit = 256 * 1024;
        int paint_interval_ms = 40;  // during long output
        bool remove_at_exit = false;  // the door's own: the socket goes at every way out
    };
    explicit MonitorServer(Options options);
    ~MonitorServer() override;
    MonitorServer(const MonitorServer&) = delete;
    MonitorServer& operator=(const MonitorServer&) = delete;

    // Offers the socket of `node` (closing the one of another node). False when it cannot be
    // had, with `message` saying why (another live door on that node, a bad path, ...).
    bool listen_node(int node, std::string& message);
    int node() const { return node_; }
    const std::string& socket_path() const { return path_; }

    // Accepts, reads and writes whatever is ready, without waiting.
    void service();
    // Sends the changed screen to every watching monitor. Not `urgent`: at most once per
    // paint interval (long output). The screen is the model the door last gave to paint (it may
    // trail the caller's while the door sends a file, as the sysop's view does), until then the
    // local screen.
    void paint(bool urgent);
    void paint(const ConsoleModel& model, bool urgent);
    void bell();
    // The door is ending: last screen, BYE, a short bounded flush, sockets closed and removed.
    void shutdown(int exit_code);

    std::size_t client_count() const { return clients_.size(); }

    int poll_fd() const override { return epoll_fd_; }
    short poll_events() const override;
    void on_ready(short revents) override;
    void before_wait() override;
    std::uint64_t wake_at_ms() const override;

private:
    struct Client;
    void follow_node();
    void accept_all();
    void refuse(int fd, const std::string& reason);
    void handle_input(Client& c);
    void handle_frame(Client& c, std::uint8_t type, const std::string& payload);
    void queue(Client& c, const std::string& bytes);
    void flush(Client& c);
    void update_events(Client& c);
    void drop(Client& c);
    void reap();
    void close_listener();
    MonitorInfo info() const;
    // The CALLER frame when the caller's client told anything, else nothing.
    std::string caller_frame() const;

    Options opt_;
    int epoll_fd_ = -1;
    int listen_fd_ = -1;
    int node_ = 0;
    std::shared_ptr<const MonitorDir> folder_;
    std::string folder_error_;
    std::string name_;  // the socket's name in the folder
    std::string path_;  // its path, for messages
    dev_t path_dev_ = 0;
    ino_t path_ino_ = 0;
    std::vector<std::unique_ptr<Client>> clients_;
    std::uint64_t last_paint_ms_ = 0;
    const ConsoleModel* model_ = nullptr;
    std::uint64_t last_bell_ms_ = 0;
    bool bell_pending_ = false;
    std::uint32_t caller_changes_ = 0;  // caller_terminal_changes() last sent to watchers
};

// Started from platform_start: finds the socket directory, hooks the console device and the
// program end, and serves the node's socket once the door knows its node. Does nothing with
// ADSHOW_MONITOR=off; a monitor that cannot be had is reported, and the door runs on without.
void monitor_start();
// The running server, or null.
MonitorServer* monitor_server();
