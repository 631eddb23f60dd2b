/*
 * Passes the face grouping on to cluster_and_rebuild_persons, which holds the actual steps.
 */
#include "faces/cluster.hpp"

#include "faces/clustering.hpp"

namespace tavrin::faces {

Result<ClusterOutcome> cluster_faces(AppState& state, const std::atomic<bool>& cancel) {
    return cluster_and_rebuild_persons(state, cancel);
}

}  // namespace tavrin::faces
