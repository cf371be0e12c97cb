// The loader of a review diff view: the repository and the source it shows, the load on screen,
// whether a newer load runs or failed, the generation that every background completion must
// match, the load context, and the reading position kept for each side of the index. Main thread
// only; the background work itself is `run_refresh` (view_state.h).
#pragma once

#include "review/load.h"
#include "review/position.h"
#include "review/source.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kiv::review::diff_view {

class Loader {
public:
    // Ready: the shown load (if any) is the newest; Failed: the last load or its start failed.
    enum class Status { Ready, Loading, Failed };

    Loader(std::optional<fs::path> root, DiffSource source, bool trusted);

    const std::optional<fs::path>& root() const { return root_; }
    const DiffSource& source() const { return source_; }
    const std::shared_ptr<const Loaded>& loaded() const { return loaded_; }
    Status status() const { return status_; }
    bool loading() const { return status_ == Status::Loading; }
    // The message of the failure, while failed.
    std::optional<std::string> error() const;
    std::uint64_t generation() const { return generation_; }
    bool current(std::uint64_t generation) const { return generation_ == generation; }
    bool trusted() const { return trusted_; }
    const LoadContext& context() const { return context_; }
    void set_context(LoadContext context) { context_ = std::move(context); }

    // Checks that a load may start (a root, trust): otherwise the refusal becomes the failure.
    bool may_start();
    // Starts a load: a new generation, the failure cleared; the generation of the load.
    std::uint64_t start();
    // Invalidates every completion in flight (index operations too); the new generation.
    std::uint64_t advance() { return ++generation_; }
    // A completion of `generation` arrived: false when a newer one started.
    bool finish(std::uint64_t generation);
    void fail(std::string message);
    // Shows `next`; a request source learns the host and project the load found.
    void show(std::shared_ptr<const Loaded> next);
    // Trust moved; false when it did not. Withdrawn trust drops the load in flight.
    bool set_trusted(bool next);

    // The switch to `next`: `here` is the position of the rows shown now, kept for the side
    // shown; the position to restore after the next load becomes pending: the one `next` was
    // left at, or none when it is a side not shown before, which then opens at its start.
    void switch_to(DiffSource next, position::Position here);
    // Whether the next completed load opens at its first hunk, once.
    bool take_open_at_start() { return std::exchange(open_at_start_, false); }
    // The move to another repository root; false when it is the same root.
    bool move_to(std::optional<fs::path> next);
    // The position the next completed load restores, once; `here` when none is pending.
    position::Position take_pending(position::Position here);
    const std::optional<position::Position>& pending() const { return pending_; }

private:
    std::optional<fs::path> root_;
    DiffSource source_;
    std::shared_ptr<const Loaded> loaded_;
    Status status_ = Status::Ready;
    std::string failure_;
    std::uint64_t generation_ = 0;
    bool trusted_ = false;
    LoadContext context_;
    // The position of each side (unstaged, staged, all changes) when it was left.
    std::array<std::optional<position::Position>, 3> index_positions_;
    std::optional<position::Position> pending_;
    bool open_at_start_ = false;
};

// Messages of the loader.
inline constexpr std::string_view REPOSITORY_TRASHED = "Repository moved to Trash";
inline constexpr std::string_view NOT_TRUSTED_WAITING =
    "The repository is not trusted yet; its changes wait for that";

} // namespace kiv::review::diff_view
