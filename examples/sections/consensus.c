/*
 * Runs five rounds in which three sources with increasing noise report four tiers whose true
 * values are fixed, and after each round folds their spread from the consensus back into their
 * weights. Each round draws noisy ticks, asks qv_weighted_consensus for a consensus under the
 * current weights, and measures the consensus error against the truth. It then takes each source's
 * mean residual, passes the residuals to qv_simple_weight_update to revise the weights in place,
 * and stores the weights in a history. The history then yields the straight and path distances for
 * qv_progress_efficiency. The change in error and the count of muted sources go to
 * qv_classify_regime.
 */
#include <math.h>
#include <stdio.h>

#include "../report.h"

/* Sources are rows of the tick matrix and tiers are columns, so tick j*TIERS+k is source j's
   report for tier k. */
#define SOURCES 3
#define TIERS 4
/* The history keeps ROUNDS+1 weight vectors: the starting weights and the weights after each
   round. */
#define ROUNDS 5

/* Deterministic noise in [-1, 1). */
static double noise(unsigned long *state) {
    *state = (*state * 1103515245ul + 12345ul) & 0x7ffffffful;
    /* The mask keeps 31 bits, so the state lies in [0, 2^31), and dividing by 2^30 maps it into
       [0, 2) before the shift down by one. */
    return (double)*state / 1073741824.0 - 1.0;
}

/* Any code other than the three named regimes falls to the default text, so an unexpected code
   still prints something. */
static const char *regime_name(uint32_t code) {
    switch (code) {
    case QV_REGIME_POSITIVE_FLAGGED: return "improving, a source muted";
    case QV_REGIME_POSITIVE: return "improving";
    case QV_REGIME_FLAGGED: return "not improving, a source muted";
    default: return "not improving";
    }
}

void report_consensus(void) {
    /* Each tier's true value is half the one before it, which lets the printed consensus be
       checked by eye against 8, 4, 2 and 1. */
    static const double truth[TIERS] = {8.0, 4.0, 2.0, 1.0};
    /* Source 0 is the least noisy and source 2 the noisiest, so a working update should move
       weight toward source 0. */
    static const double spread[SOURCES] = {0.05, 0.5, 2.0};
    const double floor_weight = 0.01;
    /* The weights start equal and are rewritten in place by each qv_simple_weight_update call. */
    double weights[SOURCES] = {1.0 / 3, 1.0 / 3, 1.0 / 3};
    double history[ROUNDS + 1][SOURCES];
    double ticks[SOURCES * TIERS];
    double consensus[TIERS];
    double residuals[SOURCES];
    double first_error = 0.0, error = 0.0, path = 0.0, straight = 0.0, step = 0.0;
    double efficiency = 0.0;
    /* A fixed seed makes every run draw the same ticks and print the same report. */
    unsigned long state = 7ul;
    size_t muted = 0;
    int round, j, k;

    printf("\n== consensus ==\n");
    printf("three sources report %d tiers; noise spreads %g, %g, %g\n", TIERS, spread[0], spread[1],
           spread[2]);
    /* Row 0 of the history holds the weights before any update, and it is the start of both the
       path and the straight line. */
    for (j = 0; j < SOURCES; ++j) history[0][j] = weights[j];
    for (round = 0; round < ROUNDS; ++round) {
        for (j = 0; j < SOURCES; ++j)
            for (k = 0; k < TIERS; ++k) ticks[j * TIERS + k] = truth[k] + spread[j] * noise(&state);
        /* The weights used here are the ones left by the previous round's update, so each round's
           consensus depends on every earlier round. */
        report_check(qv_weighted_consensus(ticks, SOURCES, TIERS, weights, consensus, TIERS),
                     "qv_weighted_consensus");

        error = 0.0;
        /* The error is the mean absolute error over the tiers. For example, a consensus off by 0.1
           on each of the four tiers gives an error of 0.1. */
        for (k = 0; k < TIERS; ++k) error += fabs(consensus[k] - truth[k]) / TIERS;
        /* Only round 0's error is kept apart, and it is later compared with the last round's
           error. */
        if (round == 0) first_error = error;
        /* A source's residual: its mean distance from the consensus. */
        for (j = 0; j < SOURCES; ++j) {
            residuals[j] = 0.0;
            for (k = 0; k < TIERS; ++k)
                residuals[j] += fabs(ticks[j * TIERS + k] - consensus[k]) / TIERS;
        }
        /* The residuals are computed against this round's consensus before the update, so a source
           far from the consensus is judged by this round alone. */
        report_check(qv_simple_weight_update(weights, residuals, SOURCES, 2.0, floor_weight),
                     "qv_simple_weight_update");
        /* The weights after round r go into row r+1, which keeps row 0 for the starting weights. */
        for (j = 0; j < SOURCES; ++j) history[round + 1][j] = weights[j];
        printf("  round %d: consensus (%.3f, %.3f, %.3f, %.3f), error %.4f", round + 1,
               consensus[0], consensus[1], consensus[2], consensus[3], error);
        printf(" -> weights %.4f %.4f %.4f\n", weights[0], weights[1], weights[2]);
    }

    /* How directly the weights travelled: straight distance from the first to
     * the last weights over the length of the path through every round. */
    for (round = 0; round < ROUNDS; ++round) {
        /* Each leg of the path is the Euclidean distance between the weights of two consecutive
           rounds, and the five legs are summed. */
        double d = 0.0;
        report_check(qv_euclidean_distance(history[round], history[round + 1], SOURCES, &d),
                     "qv_euclidean_distance");
        path += d;
    }
    /* By the triangle inequality the straight distance from row 0 to row ROUNDS never exceeds the
       summed path. */
    report_check(qv_euclidean_distance(history[0], history[ROUNDS], SOURCES, &straight),
                 "qv_euclidean_distance");
    /* The straight distance is spread evenly over the rounds. The point count ROUNDS+1 is passed
       below along with the step length and the path length. */
    step = straight / ROUNDS;
    report_check(qv_progress_efficiency(ROUNDS + 1, step, path, &efficiency),
                 "qv_progress_efficiency");
    printf("weights travelled %.4f along a path of %.4f: progress efficiency %.4f\n", straight,
           path, efficiency);

    /* Improving when the error fell from the first round to the last; a
     * source is muted once its weight is below 5%. */
    for (j = 0; j < SOURCES; ++j)
        if (weights[j] < 0.05) ++muted;
    /* A positive first_error - error means the error fell. For example, errors of 0.5 in round 1
       and 0.1 in round 5 pass 0.4. */
    printf("regime: %s\n", regime_name(qv_classify_regime(first_error - error, muted)));
}
