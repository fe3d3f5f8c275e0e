// SPDX-License-Identifier: MIT
// The caller's link drivers: FOSSIL-style drivers over Linux descriptors (ADSHOW_LINK).
#pragma once

#include <sys/socket.h>
#include <termios.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/telnet.h"

// What a --link or ADSHOW_LINK value asks for.
struct LinkSpec {
    enum Kind { Stdio, Socket, Tcp, Unix, Listen, Serial };
    Kind kind = Stdio;
    bool telnet = false;     // listen: always
    bool negotiate = false;  // the door owns the telnet session (listen:, :telnetd)
    int fd = -1;          // socket:
    std::string host;     // tcp: and listen: (brackets of an IPv6 address removed)
    std::uint16_t port = 0;
    std::string path;     // unix: and serial: (serial: may hold %d)
};

// Parses a value; false with `error` (one line naming the value and where it came from) when it
// is bad.
bool link_parse(std::string_view value, LinkSpec& parsed, std::string& error,
                std::string_view source = "ADSHOW_LINK");
// The driver for a parsed value; the link is not opened until the door initialises the port.
std::unique_ptr<LinkDriver> link_open(const LinkSpec& parsed);
// The form's name as a value starts with it ("stdio", "socket", "tcp" ...), for the log.
std::string_view link_kind_name(LinkSpec::Kind kind);

// What the caller's telnet client told of its terminal: the open link keeps it up to date.
const TelnetTerminal& caller_terminal();
// Counts changes of caller_terminal() (window size or terminal type), for those who follow it.
std::uint32_t caller_terminal_changes();
// A telnet link's codec has read `t`: kept when it differs, and noted in the log (the start
// line's size= and terminal=, or a size or terminal event after the start; beyond the first 16
// such notes of a session the log hears no more of them).
void caller_terminal_report(const TelnetTerminal& t);
// Forgets what was told, as at the start of the program (tests).
void caller_terminal_forget();

// How long a link that owns its telnet session waits for the client's answers at the start: for
// a first sign that the client speaks telnet at all (250 ms), and for all of them (500 ms); tests
// shorten them.
void link_set_telnet_settle_ms(int first_answer_ms, int settle_ms);

// Where a socket of a TCP link goes.
struct Endpoint {
    int family = AF_UNSPEC;
    sockaddr_storage addr{};
    socklen_t len = 0;
};
// The stream addresses of `host` (a numeric address of either family, or a name) at `port`, in
// the order to try them; `passive` for listening. False with `why` when none is found. A name is
// looked up in a short-lived child process (the resolver's pages stay out of the door), which a
// break or hang-up ends.
bool link_endpoints(const std::string& host, std::uint16_t port, bool passive, std::vector<Endpoint>& out,
                    std::string& why);

// How long a caller may refuse output before counting as gone (60 s; tests shorten it).
void link_set_stall_timeout_ms(int ms);
int link_stall_timeout_ms();

// SIGHUP means the caller hung up: the handler sets this, the drivers read it.
extern volatile std::sig_atomic_t link_hangup_signalled;
// SIGTERM or SIGINT came: the door is ending, the link no longer waits for a slow caller.
extern volatile std::sig_atomic_t link_stop_signalled;
// Async-signal-safe; for a SIGHUP handler installed elsewhere.
void link_note_hangup();
// Ignores SIGPIPE, makes SIGHUP a hang-up and notes SIGTERM/SIGINT (chaining to the handlers
// already installed).
void link_install_signals();

// A fixed-size ring of received bytes.
class ByteQueue {
public:
    static constexpr std::size_t capacity = 64 * 1024;
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    std::size_t room() const { return capacity - count_; }
    void push(const std::uint8_t* p, std::size_t n);  // at most room()
    std::uint8_t pop();
    void clear() { head_ = count_ = 0; }

private:
    // Not zeroed: only the bytes pushed are read, so only the pages they fill become resident.
    std::unique_ptr<std::uint8_t[]> buf_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    std::size_t head_ = 0, count_ = 0;
};

// Holding a file's bytes still while runs of it go out by the kernel's copy, which reads the file
// when it sends, after the sender has read (and drawn) the same bytes. A read lease: while it
// holds, whoever opens the file to write or truncates it waits until the door lets go (at most the
// system's lease-break-time, 45 s unless set), and the door learns that someone waits.
// Takes one on `fd` (open for reading only); false when it cannot be had (the file is open for
// writing somewhere, belongs to another user, or its filesystem has no leases).
bool file_hold(int fd);
// The lease holds and nobody waits to write: a run of the file may go by the kernel's copy now.
bool file_hold_intact(int fd);
// Lets go: at the end of the file's display, and as soon as someone waits to write.
void file_hold_release(int fd);
// Counts the kernel's word that someone waits to write a held file (SIGIO): while it stays the
// same, a hold found intact before still is.
extern volatile std::sig_atomic_t file_hold_breaks;

// How file runs reach the caller: the kernel's copy (sendfile) wherever it can be had, or always
// through the send buffer, or sendfile answering as a filesystem that refuses it, or (on a socket
// that blocks) each call asking for all that is left as if the room were misjudged, so that only
// the timer ends a call that waits (the last two for tests and bench).
enum class ZeroCopy : std::uint8_t { automatic, off, refused, unsized };
void link_set_zero_copy(ZeroCopy mode);
// The sender has left its series of file runs: the timer that bounds a call on a socket that blocks
// stays armed over the series and is disarmed here (FdLink does so before every wait of its own).
void link_file_runs_rest();

// A link over one or two descriptors: the send buffer, the receive buffer, carrier, the stall
// rule and telnet framing. Status and carrier answer from this state alone; the kernel is asked
// in the idle wait and when the send buffer is full.
class FdLink : public LinkDriver {
public:
    static constexpr std::size_t send_capacity = 16 * 1024;

    FdLink(std::string name, bool telnet, bool negotiate);
    ~FdLink() override;

    std::uint16_t set_line(std::int16_t port, std::uint8_t line) override;
    std::uint16_t transmit(std::int16_t port, std::uint8_t ch) override;
    void transmit_run(std::int16_t port, const std::uint8_t* bytes, std::size_t n) override;
    std::size_t transmit_some(std::int16_t port, const std::uint8_t* bytes, std::size_t n) override;
    void push(std::int16_t port) override;
    // Where the kernel's copy can be had (see transmit_file_some).
    bool takes_file_runs(std::int16_t) override { return file_way() != FileWay::none; }
    // A run of a file as transmit_some / transmit_run of its bytes would send it, after what the
    // send buffer holds and with every rule of theirs (the stall limit however the sender loops,
    // keys read while output waits, carrier loss, a stop's grace). On a socket whose descriptor
    // does not block, the bytes go from the file to the socket in the kernel (sendfile); with
    // telnet the runs without FFh do, each FFh is doubled through the send buffer. A socket that
    // blocks (the board's, shared) takes it too: transmit_file_some's calls ask no more than the
    // room the socket has now (asked only after a call it did not take whole), transmit_file_run's
    // let the kernel wait while the caller reads, and a timer armed over the series cuts short any
    // call still waiting after at most 10 ms. A pipe, a terminal or a file that sendfile refuses
    // take the buffer's way.
    FileSent transmit_file_some(std::int16_t port, const FileRun& run) override;
    void end_file_runs(std::int16_t) override { link_file_runs_rest(); }
    FileSent transmit_file_run(std::int16_t port, const FileRun& run);
    std::uint8_t receive(std::int16_t port) override;
    std::uint16_t status(std::int16_t port) override;
    std::uint16_t initialise(std::int16_t port) override;
    void deinitialise(std::int16_t port) override;
    void flush_output(std::int16_t port) override;
    Text failure_reason() override;

    int poll_fd() const override;
    short poll_events() const override;
    void on_ready(short revents) override;
    void before_wait() override;
    // The end of a rest after input that made no key; while output waits for a caller who takes
    // none, when the stall limit or a stop's grace runs out.
    std::uint64_t wake_at_ms() const override;

    std::string describe() const override;

    bool carrier() const { return carrier_; }
    std::size_t pending_output() const { return out_end_ - out_begin_; }
    const TelnetCodec* telnet_codec() const { return telnet_ ? &*telnet_ : nullptr; }

protected:
    // Opens the channel and calls use_fds; false with `why` when it cannot be had.
    virtual bool open_channel(std::int16_t port, std::string& why) = 0;
    // Closes what open_channel opened, restoring what it changed.
    virtual void close_channel() = 0;
    virtual void apply_line(std::uint8_t) {}
    // Once per idle wait (the modem lines of a serial port).
    virtual void watch() {}

    void use_fds(int in_fd, int out_fd);
    void lose_carrier(const std::string& why);
    // Closes the channel without sending what is left (derived destructors).
    void release();
    int in_fd() const { return in_fd_; }
    int out_fd() const { return out_fd_; }

    std::string eof_reason_ = "the caller closed the connection";

private:
    // Write side on its own descriptor (stdio with separate input and output).
    struct OutputSide : Pollable {
        FdLink* link = nullptr;
        bool feeds_caller() const override { return true; }
        int poll_fd() const override;
        short poll_events() const override;
        void on_ready(short revents) override;
    };

    // Copies what fits of a run into the send buffer; gives how many of its bytes were taken.
    std::size_t store(const std::uint8_t* p, std::size_t n);
    // Makes room in a full send buffer (waits, as FOSSIL transmit does); false when the bytes
    // must be dropped (the caller is gone, or the door is being stopped).
    bool make_room(std::size_t need);
    // The same without waiting: one attempt to send, and what the caller sent meanwhile is read
    // (as the wait reads it); false while there is still no room.
    bool room_now(std::size_t need);
    // The kernel took nothing: the stall limit and a stop's grace; with `wait`, one slice of
    // waiting for room, reading what the caller sends meanwhile. False when the sender must stop
    // for now (without `wait`, always): the caller is gone, the grace is over, or no waiting.
    bool refused(bool wait);
    void read_while_refused();
    // The run from `done` on, as far as it goes without waiting; `done` and `ended` move on. With
    // `wait`, a call on a socket that blocks may wait for the caller up to the timer's bound.
    void file_some(const FileRun& run, std::uint64_t& done, bool& ended, bool wait);
    // How the socket takes file runs: straight (it does not block), guarded (it blocks: each call
    // sized to its room and cut short by a timer), or not at all. Looked up once per channel.
    enum class FileWay : std::uint8_t { unknown, none, straight, guarded };
    FileWay file_way();
    // A guarded call's length that does not wait: at most `len`, within the room the socket has
    // now; 0 when it has none worth a call (the sender then waits for room); `fallback` when the
    // kernel cannot tell.
    std::size_t guarded_length(std::size_t len, bool& fallback);
    // How many of the run's bytes from `at` (at most `most`) come before the next FFh; `ended`
    // when the file ends at `at`.
    std::size_t plain_span(const FileRun& run, std::uint64_t at, std::size_t most, bool& ended);
    // The run's bytes from `at`, at most `most` (never past room in the scratch buffer): from the
    // sender's copy, or read from the file. Null and 0 at the file's end; `ended` then set.
    const std::uint8_t* file_bytes(const FileRun& run, std::uint64_t at, std::size_t most, std::size_t& got,
                                   bool& ended);
    // A stop has had its grace for the last bytes: what is still to send goes nowhere.
    bool stop_grace_over(std::int64_t now) const;
    void compact();
    // Moves telnet answers into the send buffer as far as they fit; never sends.
    void take_replies();
    // Sends the buffer; with `wait` blocks (at most the stall limit) until all is taken. Never
    // re-entered, and never calls the send path.
    void drain(bool wait);
    // Whether the link reads the caller now: not while the keys or the telnet answers it would
    // produce have nowhere to go (a caller who floods and reads nothing is then a stalled one),
    // nor for a short pause after a read that made no key.
    bool can_read() const;
    // Output waits for room: in the buffer, or a file run the socket refused.
    bool output_waiting() const { return out_begin_ < out_end_ || file_refused_ || room_wanted_; }
    void read_input();
    // Reads the client's answers to the opening negotiation until they have settled (bounded).
    void settle();
    void set_sending() { sending_ = open_ && carrier_; }
    void check_signals() {
        if (link_hangup_signalled && carrier_) note_hangup_signal();
    }
    void note_hangup_signal();
    std::uint16_t status_word() const;
    long write_some(const std::uint8_t* p, std::size_t n);
    long read_some(std::uint8_t* p, std::size_t n);

    std::string name_;
    std::string reason_;
    bool telnet_on_;
    bool negotiate_;
    std::optional<TelnetCodec> telnet_;
    bool open_ = false;
    bool carrier_ = false;
    bool sending_ = false;  // open and carrier: transmit stores
    int escape_ = -1;       // the byte transmit cannot store as it is (FFh with telnet)
    bool draining_ = false;
    EnterRule enter_;  // Enter on a link without telnet
    int in_fd_ = -1, out_fd_ = -1;
    bool in_socket_ = false, out_socket_ = false;
    std::size_t out_begin_ = 0, out_end_ = 0;
    std::int64_t refused_since_ms_ = -1;  // the kernel has taken nothing since then
    std::int64_t stop_seen_ms_ = -1;      // a stop (SIGTERM, SIGINT) was first seen in a wait
    std::uint64_t resting_until_ms_ = 0;  // the last read made no key: the next waits until then
    ByteQueue in_;
    std::unique_ptr<std::uint8_t[]> file_scratch_;  // file bytes read for the buffer's way, or to find FFh
    bool file_refused_ = false;  // the socket took no file bytes, with the buffer empty: wait for room
    // A sender was given back less than its run (transmit_some, transmit_file_some): the wait wakes
    // when the socket has room, even where the buffer went before it began.
    bool room_wanted_ = false;
    FileWay file_way_ = FileWay::unknown;
    bool size_guarded_ = true;  // the last guarded call was not taken whole: size the next to the room
    OutputSide output_side_;
    std::uint8_t out_[send_capacity];
};

std::int64_t link_now_ms();

std::unique_ptr<LinkDriver> make_stdio_link(bool telnet, int in_fd = 0, int out_fd = 1, bool negotiate = false);
std::unique_ptr<LinkDriver> make_socket_link(const LinkSpec& parsed);
std::unique_ptr<LinkDriver> make_serial_link(const std::string& path_template);
// The rate, parity, stop bits and word length of a FOSSIL line-setting byte.
void serial_line_termios(termios& t, std::uint8_t line);
