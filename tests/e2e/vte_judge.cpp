// Replays a recording of what the viewer wrote on a pty (the form tests/e2e/xterm/judge.mjs
// reads) through VTE, the engine of GNOME Terminal and many others, set to draw East Asian
// ambiguous-width characters two cells wide, and prints what it shows at each look:
//   dump LABEL
//   size COLS ROWS
//   cursor X Y              the cursor on the screen, 0-based
//   row R CELL...           for every row, each cell as WIDTH:CHARS, CHARS the cell's UTF-8 in hex
//                           (empty for a blank), WIDTH 0 for the right half of a two-cell character
// A VteTerminal is a GTK widget and GTK wants a display: the judge starts an Xvfb of its own and
// ends it. Exit status 2 when there is no display to be had.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vte/vte.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The answer to DSR 5, which the judge asks after what it fed: VTE parses the fed bytes later,
// from its main loop, and answers in order, so this answer means that all before it is drawn.
constexpr char STATUS_QUESTION[] = "\x1b[5n";
constexpr char STATUS_ANSWER[] = "\x1b[0n";

int StatusAnswers = 0;

void OnCommit(VteTerminal*, gchar* text, guint size, gpointer) {
    if (std::string(text, size).find(STATUS_ANSWER) != std::string::npos) ++StatusAnswers;
}

pid_t Xvfb = 0;

// Starts Xvfb on a display of its own choosing (-displayfd writes its number once it is ready)
// and points DISPLAY at it.
bool StartXvfb() {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    Xvfb = ::fork();
    if (Xvfb < 0) return false;
    if (Xvfb == 0) {
        ::close(ready[0]);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const std::string fd = std::to_string(ready[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                 "1024x768x24", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    std::string number;
    char c = 0;
    pollfd p{ready[0], POLLIN, 0};
    while (::poll(&p, 1, 30000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    ::close(ready[0]);
    if (number.empty()) return false;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

void StopXvfb() {
    if (Xvfb <= 0) return;
    ::kill(Xvfb, SIGTERM);
    ::waitpid(Xvfb, nullptr, 0);
}

gboolean GiveUp(gpointer late) {
    *static_cast<bool*>(late) = true;
    return G_SOURCE_REMOVE;
}

// Runs VTE's main loop until it has drawn everything fed so far, or gives up after 30 s.
bool Settle(VteTerminal* term) {
    const int want = StatusAnswers + 1;
    vte_terminal_feed(term, STATUS_QUESTION, sizeof STATUS_QUESTION - 1);
    bool late = false;
    const guint timer = g_timeout_add_seconds(30, GiveUp, &late);
    while (StatusAnswers < want && !late)
        g_main_context_iteration(nullptr, TRUE);
    if (!late) g_source_remove(timer);
    return StatusAnswers >= want;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char b : bytes) {
        out.push_back(digits[(static_cast<unsigned char>(b) >> 4) & 15]);
        out.push_back(digits[static_cast<unsigned char>(b) & 15]);
    }
    return out;
}

struct Cell {
    int Width = 1;
    std::string Chars;
};

// The terminal's attributes per byte of its text are the one way VTE 0.70 tells where each
// character sits and how many cells it takes; deprecated, and still there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void Dump(VteTerminal* term, const std::string& label, int cols, int rows) {
    GtkAdjustment* adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(term));
    // The screen is the last rows of the buffer, below the scrollback.
    const long top = static_cast<long>(gtk_adjustment_get_upper(adjustment)) - rows;
    std::vector<std::vector<Cell>> grid(static_cast<std::size_t>(rows),
                                        std::vector<Cell>(static_cast<std::size_t>(cols)));
    GArray* attributes = g_array_new(FALSE, TRUE, sizeof(VteCharAttributes));
    char* text = vte_terminal_get_text_range(term, top, 0, top + rows - 1, cols - 1, nullptr,
                                             nullptr, attributes);
    const std::size_t length = text == nullptr ? 0 : std::string(text).size();
    for (std::size_t i = 0; i < length && i < attributes->len;) {
        const auto& a = g_array_index(attributes, VteCharAttributes, i);
        std::size_t j = i + 1;
        while (j < length && j < attributes->len &&
               g_array_index(attributes, VteCharAttributes, j).row == a.row &&
               g_array_index(attributes, VteCharAttributes, j).column == a.column)
            ++j;
        const long row = a.row - top;
        const std::string chars(text + i, j - i);
        i = j;
        if (row < 0 || row >= rows || a.column < 0 || a.column >= cols || chars == "\n") continue;
        Cell& cell = grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(a.column)];
        cell = Cell{static_cast<int>(a.columns), chars == " " ? "" : chars};
        if (a.columns == 2 && a.column + 1 < cols)
            grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(a.column + 1)] = {0, ""};
    }
    g_free(text);
    g_array_free(attributes, TRUE);
    glong x = 0;
    glong y = 0;
    vte_terminal_get_cursor_position(term, &x, &y);
    std::printf("dump %s\nsize %d %d\ncursor %ld %ld\n", label.c_str(), cols, rows, x, y - top);
    for (int r = 0; r < rows; ++r) {
        std::printf("row %d", r);
        for (const Cell& cell : grid[static_cast<std::size_t>(r)])
            std::printf(" %d:%s", cell.Width, Hex(cell.Chars).c_str());
        std::printf("\n");
    }
}
#pragma GCC diagnostic pop

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vte_judge RECORDING\n");
        return 1;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string input((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    if (!StartXvfb() || !gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "vte_judge: no display (is Xvfb installed?)\n");
        StopXvfb();
        return 2;
    }
    std::size_t at = 0;
    const auto nextLine = [&]() {
        const std::size_t end = input.find('\n', at);
        std::istringstream line(input.substr(at, end == std::string::npos ? end : end - at));
        at = end == std::string::npos ? input.size() : end + 1;
        std::string what;
        line >> what;
        return std::make_pair(what,
                              line.str().substr(std::min(line.str().size(), what.size() + 1)));
    };
    auto [what, rest] = nextLine();
    int cols = 0;
    int rows = 0;
    if (what != "size" || std::sscanf(rest.c_str(), "%d %d", &cols, &rows) != 2) {
        std::fprintf(stderr, "vte_judge: the recording does not start with its size\n");
        StopXvfb();
        return 1;
    }
    GtkWidget* widget = vte_terminal_new();
    VteTerminal* term = VTE_TERMINAL(widget);
    vte_terminal_set_scrollback_lines(term, 100000);
    vte_terminal_set_size(term, cols, rows);
    vte_terminal_set_cjk_ambiguous_width(term, 2);
    g_signal_connect(widget, "commit", G_CALLBACK(OnCommit), nullptr);
    int status = 0;
    while (at < input.size() && status == 0) {
        std::tie(what, rest) = nextLine();
        if (what == "data") {
            const std::size_t n = std::stoul(rest);
            vte_terminal_feed(term, input.data() + at, static_cast<gssize>(n));
            at += n;
        } else if (what == "resize") {
            std::sscanf(rest.c_str(), "%d %d", &cols, &rows);
            vte_terminal_set_size(term, cols, rows);
        } else if (what == "dump") {
            if (!Settle(term)) {
                std::fprintf(stderr, "vte_judge: VTE did not answer\n");
                status = 1;
            } else {
                Dump(term, rest, cols, rows);
            }
        } else {
            std::fprintf(stderr, "vte_judge: unknown record %s\n", what.c_str());
            status = 1;
        }
    }
    gtk_widget_destroy(widget);
    StopXvfb();
    return status;
}
