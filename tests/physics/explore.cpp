/*
 * Runs the simulated robot under one command and prints how its body moves, then each joint's
 * position beside the firmware's. The command is the first argument, 2 by default, and is set
 * after half a second of start-up; the second is the run's length in simulated seconds.
 */
#include <cstdio>
#include "tests/physics/physical_robot.h"
using namespace zy::sim;
using namespace zy::sim::physics;
using namespace zy::sim::physics::testing;
int main(int argc, char** argv) {
    int cmd = argc > 1 ? atoi(argv[1]) : 2;
    double secs = argc > 2 ? atof(argv[2]) : 10;
    PhysicalRobot r;
    r.run_for(std::chrono::milliseconds(500));
    RobotCMD = static_cast<uint8_t>(cmd);
    int n = 0;
    r.run_for(std::chrono::duration_cast<Cycles>(std::chrono::duration<double>(secs)), [&] {
        // run_for looks every 100 ms by default, so one look in 50 prints about every 5 simulated
        // seconds.
        if (++n % 50) return;
        auto b = r.physics.body();
        auto c = r.physics.contacts();
        std::printf("t=%.2f x=%.4f y=%.4f z=%.4f r=%.2f p=%.2f yaw=%.2f c=%d%d%d%d lift=%d%d%d%d touch=%d warn=%d\n",
            double(to_us(r.board.now()))/1e6, b.x, b.y, b.z, b.roll, b.pitch, b.yaw, c[0], c[1], c[2], c[3],
            Leg_Parameter[0][2], Leg_Parameter[1][2], Leg_Parameter[2][2], Leg_Parameter[3][2], r.physics.body_touches_floor(), r.physics.warnings());
    });
    for (int l = 0; l < 4; ++l) std::printf("leg %d: %.2f %.2f %.2f servo %d %d %d\n", l, r.physics.joint_position_ticks(l, Joint::Coxa), r.physics.joint_position_ticks(l, Joint::Femur), r.physics.joint_position_ticks(l, Joint::Tibia), Servo_Position[l][0], Servo_Position[l][1], Servo_Position[l][2]);
}
