#include "ble_config.h"

const CYBLE_GATTS_T cyBle_gatts = {12u, 14u, 15u};
const CYBLE_BASS_T cyBle_bass[1] = {{16u, 18u, 19u, 20u}};
