// The particle pool: slot states, motion, projection and the view transform.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "effects/particles.h"

namespace {

// Checks the particle pool through hand-filled slots: a slot is free when the sign bit of its life
// is set, and live otherwise. Tests place particles, set the view, run Particles_Update to move,
// age and project them, then read the slots back or collect draw calls. Pool owns the system for
// the length of a test. RecordDraw reports through s_drawn and s_target, which outlive a test, so
// s_drawn is cleared before each recorded draw. The last test compares the update bit for bit with
// a plain scalar version.
struct Pool {
    explicit Pool(int32_t capacity) : system(Particles_Create(capacity)) {}
    ~Pool() { Particles_Destroy(system); }
    ParticleSystem* system;
    // Gives the slot itself, without a bounds check, so tests can both set it up and inspect it.
    Particle& operator[](int i) { return system->particles[i]; }
};

// Velocity is zeroed, so a particle stays put unless the test gives it one. A life of +0 or more
// makes the slot live; the screen position is left as it was.
void Place(Particle& p, float x, float y, float z, float life) {
    p.position[0] = x;
    p.position[1] = y;
    p.position[2] = z;
    p.velocity[0] = p.velocity[1] = p.velocity[2] = 0.0f;
    p.life = life;
    p.initialLife = life;
}

// Angles are in degrees. The translation is added after the rotation, so tz is the depth at which
// the pool's origin sits.
void SetView(ParticleSystem* system, float ax, float ay, float az, float tx, float ty, float tz) {
    const float angles[3] = {ax, ay, az};
    const float translation[3] = {tx, ty, tz};
    Transform_Set(&system->view, angles, translation);
}

std::vector<int> s_drawn;
void* s_target;
// Records screenX as the particle's identity, which lets a test tag slots by writing their index
// there.
void RecordDraw(Particle* particle, void* target) {
    s_drawn.push_back(static_cast<int>(particle->screenX));
    s_target = target;
}

}  // namespace

TEST(Particles, CreateMarksEverySlotFreeAndDrawsNothing) {
    Pool pool(8);
    ASSERT_NE(pool.system, nullptr);
    EXPECT_EQ(pool.system->capacity, 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(pool[i].life, -1.0f);
        EXPECT_EQ(pool[i].screenX, 0);
        EXPECT_EQ(pool[i].screenY, 0);
    }
    EXPECT_EQ(Particles_FindFree(pool.system), &pool[0]);
    // The default callback is installed and harmless; with a recorder nothing is called.
    Particles_Draw(pool.system, nullptr);
    s_drawn.clear();
    pool.system->drawCallback = RecordDraw;
    Particles_Draw(pool.system, nullptr);
    EXPECT_TRUE(s_drawn.empty());
}

TEST(Particles, EmptyAndNegativeCapacityHoldNothing) {
    // A negative capacity is treated as 0: the system still exists, and each call on it must cope
    // with having no slots.
    for (int32_t capacity : {0, -5}) {
        Pool pool(capacity);
        ASSERT_NE(pool.system, nullptr);
        EXPECT_EQ(pool.system->capacity, 0);
        EXPECT_EQ(Particles_FindFree(pool.system), nullptr);
        Particles_Update(pool.system, 0.1f, 160, 100);
        pool.system->drawCallback = RecordDraw;
        s_drawn.clear();
        Particles_Draw(pool.system, nullptr);
        EXPECT_TRUE(s_drawn.empty());
    }
    // Destroying null must do nothing.
    Particles_Destroy(nullptr);
}

TEST(Particles, FindFreeTakesTheLowestSlotWithLifeSignBitSet) {
    Pool pool(3);
    pool[0].life = 1.0f;
    pool[2].life = 0.5f;
    EXPECT_EQ(Particles_FindFree(pool.system), &pool[1]);
    EXPECT_EQ(pool[1].life, -1.0f);  // finding changes nothing
    // -0.0f compares equal to 0.0f, so a plain life < 0 test would miss this slot; only the sign
    // bit tells them apart.
    pool[1].life = -0.0f;            // negative zero is free
    EXPECT_EQ(Particles_FindFree(pool.system), &pool[1]);
    pool[1].life = 0.0f;             // positive zero is live
    EXPECT_EQ(Particles_FindFree(pool.system), nullptr);
    pool[2].life = -0.25f;
    EXPECT_EQ(Particles_FindFree(pool.system), &pool[2]);
    // From a slot on: the free ones before it are passed over; a start below 0 is slot 0.
    pool[0].life = -1.0f;
    // By now slots 0 and 2 are free and slot 1 is live, so a search from 1 has to reach 2.
    EXPECT_EQ(Particles_FindFreeFrom(pool.system, 1), &pool[2]);
    EXPECT_EQ(Particles_FindFreeFrom(pool.system, -5), &pool[0]);
    // A start equal to the capacity finds nothing, even with free slots below.
    EXPECT_EQ(Particles_FindFreeFrom(pool.system, 3), nullptr);
}

TEST(Particles, DrawCallsBackForLiveSlotsInIndexOrder) {
    Pool pool(5);
    for (int i = 0; i < 5; ++i) pool[i].screenX = i;
    // Lives are set out of order, so the expected 1, 3, 4 can only come from walking the slots by
    // index. Slot 0 is still free from creation, and slot 2 is free by its negative zero.
    pool[4].life = 0.0f;
    pool[1].life = 2.0f;
    pool[3].life = 1.0f;
    pool[2].life = -0.0f;
    pool.system->drawCallback = RecordDraw;
    s_drawn.clear();
    // Only the address is used, to see that it reaches the callback unchanged.
    int target;
    Particles_Draw(pool.system, &target);
    EXPECT_EQ(s_drawn, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(s_target, &target);
}

TEST(Particles, UpdateMovesAgesAndSkipsFreeSlots) {
    Pool pool(2);
    // With no rotation, view depth is simply z + 3.
    SetView(pool.system, 0, 0, 0, 0, 0, 3.0f);
    Place(pool[0], 0.5f, -0.25f, 1.0f, 2.0f);
    pool[0].velocity[0] = 1.0f;
    pool[0].velocity[1] = 2.0f;
    pool[0].velocity[2] = -4.0f;
    // A free slot with a velocity: it would drift to 7.25 if the update did not skip it.
    pool[1].position[0] = 7.0f;
    pool[1].velocity[0] = 1.0f;
    Particles_Update(pool.system, 0.25f, 160, 100);
    EXPECT_FLOAT_EQ(pool[0].position[0], 0.75f);
    EXPECT_FLOAT_EQ(pool[0].position[1], 0.25f);
    EXPECT_FLOAT_EQ(pool[0].position[2], 0.0f);
    EXPECT_FLOAT_EQ(pool[0].life, 1.75f);
    // Projected from the new position: depth 3, x' 0.75, y' 0.25.
    EXPECT_EQ(pool[0].screenX, static_cast<int32_t>(0.75f * (256.0f / 3.0f) + 160.0f));
    EXPECT_EQ(pool[0].screenY, static_cast<int32_t>(-0.25f * (256.0f / 3.0f) + 100.0f));
    // The free slot is untouched.
    EXPECT_EQ(pool[1].position[0], 7.0f);
    EXPECT_EQ(pool[1].life, -1.0f);
    EXPECT_EQ(pool[1].screenX, 0);
}

TEST(Particles, LifeZeroIsProjectedOnceMoreThenFree) {
    Pool pool(1);
    SetView(pool.system, 0, 0, 0, 0, 0, 3.0f);
    // Life +0 still counts as live, so the next update handles the slot before its life turns
    // negative.
    Place(pool[0], 1.0f, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(Particles_FindFree(pool.system), nullptr);
    Particles_Update(pool.system, 0.1f, 160, 100);
    EXPECT_FLOAT_EQ(pool[0].life, -0.1f);
    // 256 / 3 is 85.33, so the point lands at 245.33 and 14.67, cut to 245 and 14. Projection
    // happens although this same step ended its life.
    EXPECT_EQ(pool[0].screenX, 245);
    EXPECT_EQ(pool[0].screenY, 14);
    EXPECT_EQ(Particles_FindFree(pool.system), &pool[0]);
    // Free now: a further update neither moves, ages nor projects it.
    pool[0].velocity[0] = 1.0f;
    // A marker the projection would overwrite with 245 or more.
    pool[0].screenX = -7;
    Particles_Update(pool.system, 0.1f, 160, 100);
    EXPECT_FLOAT_EQ(pool[0].life, -0.1f);
    EXPECT_EQ(pool[0].position[0], 1.0f);
    EXPECT_EQ(pool[0].screenX, -7);
}

TEST(Particles, ProjectionTruncatesAroundTheCentre) {
    struct Case { float x, y, depth; uint32_t cx, cy; int32_t screenX, screenY; };
    const Case cases[] = {
        {1.0f, 1.0f, 3.0f, 160, 100, 245, 14},       // trunc(256/3 + 160), trunc(-256/3 + 100)
        {-1.0f, -1.0f, 3.0f, 160, 100, 74, 185},     // 74.67 and 185.33
        {-1.0f, 1.0f, 0.5f, 160, 100, -352, -412},   // truncation toward zero off screen
        {0.25f, 0.0f, 1.0f, 0, 0, 64, 0},
        {0.0f, 0.0f, 2.0f, 319, 199, 319, 199},
    };
    for (const Case& c : cases) {
        Pool pool(1);
        SetView(pool.system, 0, 0, 0, 0, 0, c.depth);
        Place(pool[0], c.x, c.y, 0.0f, 1.0f);
        // A time step of 0 projects without moving or ageing, so the placed coordinates are the
        // ones tested.
        Particles_Update(pool.system, 0.0f, c.cx, c.cy);
        EXPECT_EQ(pool[0].screenX, c.screenX) << c.x << "," << c.y << " depth " << c.depth;
        EXPECT_EQ(pool[0].screenY, c.screenY) << c.x << "," << c.y << " depth " << c.depth;
    }
}

TEST(Particles, AtOrBehindTheViewerKeepsTheLastScreenPosition) {
    Pool pool(2);
    SetView(pool.system, 0, 0, 0, 0, 0, 3.0f);
    Place(pool[0], 1.0f, 1.0f, 0.0f, 5.0f);
    // A depth of 0 has no finite projection. The slot keeps the zeros from creation.
    Place(pool[1], 1.0f, 1.0f, -3.0f, 5.0f);  // depth exactly 0, never projected
    Particles_Update(pool.system, 0.0f, 160, 100);
    EXPECT_EQ(pool[0].screenX, 245);
    EXPECT_EQ(pool[1].screenX, 0);
    EXPECT_EQ(pool[1].screenY, 0);
    // Move the first one to depth 0, then behind: it still moves and ages, the screen stays.
    pool[0].velocity[2] = -3.0f;
    Particles_Update(pool.system, 1.0f, 160, 100);
    EXPECT_FLOAT_EQ(pool[0].position[2], -3.0f);
    EXPECT_EQ(pool[0].screenX, 245);
    EXPECT_EQ(pool[0].screenY, 14);
    Particles_Update(pool.system, 1.0f, 160, 100);
    EXPECT_FLOAT_EQ(pool[0].position[2], -6.0f);
    EXPECT_FLOAT_EQ(pool[0].life, 3.0f);
    EXPECT_EQ(pool[0].screenX, 245);
    EXPECT_EQ(pool[0].screenY, 14);
}

TEST(Particles, TransformIdentityAndQuarterTurnAboutZ) {
    Transform t;
    const float zero[3] = {0, 0, 0};
    Transform_Set(&t, zero, zero);
    for (int i = 0; i < 3; ++i) {
        // Exact comparison works because sine and cosine of 0 are exactly 0 and 1.
        for (int j = 0; j < 3; ++j) EXPECT_EQ(t.rotation[i][j], i == j ? 1.0f : 0.0f);
        EXPECT_EQ(t.translation[i], 0.0f);
    }
    const float quarter[3] = {0, 0, 90};
    const float translation[3] = {1, 2, 3};
    Transform_Set(&t, quarter, translation);
    // Row vector (1, 0, 0) picks row R0.
    EXPECT_NEAR(t.rotation[0][0], 0.0f, 1e-6f);
    EXPECT_NEAR(t.rotation[0][1], -1.0f, 1e-6f);
    EXPECT_NEAR(t.rotation[0][2], 0.0f, 1e-6f);
    EXPECT_EQ(t.translation[0], 1.0f);
    EXPECT_EQ(t.translation[1], 2.0f);
    EXPECT_EQ(t.translation[2], 3.0f);

    // The same through the pool: (1, 0, 0) lands at (0, -1, 3), below the centre.
    Pool pool(1);
    SetView(pool.system, 0, 0, 90, 0, 0, 3.0f);
    Place(pool[0], 1.0f, 0.0f, 0.0f, 1.0f);
    Particles_Update(pool.system, 0.0f, 160, 100);
    // y' is -1, and screen rows grow downwards: 85.33 + 100 is cut to 185.
    EXPECT_EQ(pool[0].screenY, 185);
}

TEST(Particles, TransformIsRxTimesRyOfMinusBetaTimesRz) {
    // Single-axis turns come first, where the other two matrices are identity and a wrong sign
    // shows alone. The mixed ones depend on the order of multiplication.
    const float cases[][3] = {{30, 0, 0}, {0, 40, 0}, {0, 0, -70}, {12.5f, -33, 145}, {200, 95, 8}};
    for (const auto& angles : cases) {
        const double a = angles[0] * M_PI / 180, b = -angles[1] * M_PI / 180, c = angles[2] * M_PI / 180;
        const double rx[3][3] = {{1, 0, 0}, {0, cos(a), -sin(a)}, {0, sin(a), cos(a)}};
        const double ry[3][3] = {{cos(b), 0, sin(b)}, {0, 1, 0}, {-sin(b), 0, cos(b)}};
        const double rz[3][3] = {{cos(c), -sin(c), 0}, {sin(c), cos(c), 0}, {0, 0, 1}};
        // The products are summed into these, so they must start at zero.
        double xy[3][3] = {}, m[3][3] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) xy[i][j] += rx[i][k] * ry[k][j];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) m[i][j] += xy[i][k] * rz[k][j];
        Transform t;
        const float zero[3] = {0, 0, 0};
        Transform_Set(&t, angles, zero);
        // The expected matrix is computed in double and the tested one is float, hence the
        // tolerance.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(t.rotation[i][j], m[i][j], 1e-5)
                    << "angles " << angles[0] << "," << angles[1] << "," << angles[2] << " [" << i << "][" << j << "]";
    }
}

namespace {

// The update as written down, slot by slot.
void ReferenceUpdate(std::vector<Particle>& slots, const Transform& view, float dt, float cx, float cy) {
    for (Particle& p : slots) {
        // A free slot is left alone entirely, screen position included.
        if (std::signbit(p.life)) continue;
        for (int k = 0; k < 3; ++k) p.position[k] = p.position[k] + p.velocity[k] * dt;
        // The life may go negative here, yet the slot is still projected below, for the last time.
        p.life = p.life - dt;
        const float* x = p.position;
        const float (&r)[3][3] = view.rotation;
        // The position is a row vector multiplied by the matrix, so each view coordinate uses one
        // column of r.
        const float vx = x[0] * r[0][0] + x[1] * r[1][0] + x[2] * r[2][0] + view.translation[0];
        const float vy = x[0] * r[0][1] + x[1] * r[1][1] + x[2] * r[2][1] + view.translation[1];
        const float vz = x[0] * r[0][2] + x[1] * r[1][2] + x[2] * r[2][2] + view.translation[2];
        // A depth that is not a number fails this comparison and goes on to the projection, unlike
        // one at or behind the viewer.
        if (vz <= 0.0f) continue;
        const float f = 256.0f * (1.0f / vz);
        const float sx = vx * f + cx, sy = -vy * f + cy;
        // What the processor's conversion gives for values that do not fit.
        p.screenX = sx >= -2147483648.0f && sx < 2147483648.0f ? static_cast<int32_t>(sx) : INT32_MIN;
        p.screenY = sy >= -2147483648.0f && sy < 2147483648.0f ? static_cast<int32_t>(sy) : INT32_MIN;
    }
}

}  // namespace

TEST(Particles, UpdateMatchesThePlainSlotBySlotVersion) {
    // Live and free slots mixed (including -0.0 and +0), particles behind and in front of the
    // viewer, one whose position is no number; a capacity that is not a multiple of four. Under
    // the straight view, slot 6 sits a sliver in front of the viewer and projects beyond what
    // an integer holds.
    struct ViewCase { float angles[3], translation[3]; bool sliver; };
    const ViewCase views[] = {{{37.0f, -12.0f, 200.0f}, {0.1f, -0.2f, 1.5f}, false},
                              {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.5f}, true}};
    for (const ViewCase& view : views) {
        // 1003 is 4 * 250 + 3, so three slots are left over after the groups of four.
        const int32_t capacity = 1003;
        Pool pool(capacity);
        Transform_Set(&pool.system->view, view.angles, view.translation);
        // A fixed seed, restarted for each view, gives the same pool on each run.
        uint32_t seed = 99;
        auto unit = [&seed] {
            // Unsigned overflow wraps, as the generator needs. The top 24 bits divided by 2^24
            // give a value from 0 up to but not including 1, which a float holds exactly.
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(seed >> 8) / 16777216.0f;
        };
        for (int32_t i = 0; i < capacity; ++i) {
            Particle& p = pool[i];
            for (int k = 0; k < 3; ++k) {
                p.position[k] = (unit() * 2 - 1) * 3.0f;
                p.velocity[k] = (unit() * 2 - 1) * 0.5f;
            }
            // Arbitrary starting positions, so a stray write to a slot that should not be
            // projected would show.
            p.screenX = static_cast<int32_t>(unit() * 1000) - 500;
            p.screenY = static_cast<int32_t>(unit() * 1000) - 500;
            const float u = unit();
            // About 30% of slots get a negative life, 5% each get -0 and +0, and the rest 0.8 to
            // 2. Five steps take 0.625 in all, so the +0 slots expire after the first frame while
            // the longer lives last through.
            p.life = u < 0.3f ? -u : u < 0.35f ? -0.0f : u < 0.4f ? 0.0f : u * 2.0f;
            p.initialLife = unit();
        }
        // One NaN coordinate spoils all three view coordinates, even where the matrix factor is 0.
        // The life is set so that the slot is certain to be processed.
        pool[5].position[0] = NAN;
        pool[5].life = 1.0f;
        if (view.sliver) {
            // Depth 1.5 - 1.49999976 = 2^-22 exactly: 3 × 256 / 2^-22 is about 3.2e9.
            Place(pool[6], 3.0f, -3.0f, -1.5f + 0x1p-22f, 1.0f);
        }
        // Copied before the first step, so both versions start from identical slots and then carry
        // their own state. A difference in one frame is caught before the next begins.
        std::vector<Particle> expected(pool.system->particles, pool.system->particles + capacity);
        for (int frame = 0; frame < 5; ++frame) {
            ReferenceUpdate(expected, pool.system->view, 0.125f, 160.0f, 100.0f);
            Particles_Update(pool.system, 0.125f, 160, 100);
            for (int32_t i = 0; i < capacity; ++i) {
                // Comparing bytes tells -0 from +0, lets identical NaNs match, and also covers
                // fields the update should not touch.
                ASSERT_EQ(std::memcmp(&pool[i], &expected[i], sizeof(Particle)), 0)
                    << "slot " << i << " frame " << frame << (view.sliver ? " straight view" : " turned view");
            }
        }
        EXPECT_EQ(pool[5].screenX, INT32_MIN);
        if (view.sliver) {
            // Both coordinates come to about +3.2e9, above 2^31, and still turn into the most
            // negative integer.
            EXPECT_EQ(pool[6].screenX, INT32_MIN);
            EXPECT_EQ(pool[6].screenY, INT32_MIN);
        }
    }
}
