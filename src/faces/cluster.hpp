#pragma once
// The grouping of the stored faces into persons, the last step of a face index
// run. It runs after every batch has been stored and may take long; it polls the
// cancel flag and answers what happened.

#include <atomic>
#include <cstdint>

#include "index/app_state.hpp"
#include "lib/error.hpp"

namespace tavrin::faces {

struct ClusterOutcome {
    enum class Kind {
        Done,       // persons written
        NoFaces,    // nothing to group: the persons were tidied, none written
        Cancelled,  // the cancel flag was seen while grouping
    } kind = Kind::Done;
    uint64_t persons = 0;
};

// Groups the faces the user has not pinned into persons.
Result<ClusterOutcome> cluster_faces(AppState& state, const std::atomic<bool>& cancel);

}  // namespace tavrin::faces
