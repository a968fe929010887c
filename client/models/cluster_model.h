// The cluster model: whether the station is in a cluster and its members, from the last
// cluster_status answer. UI thread only.
#pragma once


struct cs_cluster {
    bool in_cluster = false;
    int members = 0;
};

cs_cluster *cluster_model_create();
void cluster_model_destroy(cs_cluster *m);
bool cluster_model_register();
