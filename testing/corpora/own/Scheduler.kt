package org.quorvell.samples.scheduler

import java.time.Duration
import java.time.Instant
import java.util.PriorityQueue
import kotlin.math.max

/** How urgent a job is; higher runs first. */
enum class Priority(val weight: Int) {
    LOW(1),
    NORMAL(5),
    HIGH(10);

    fun isAbove(other: Priority): Boolean = weight > other.weight
}

/** What a finished job left behind. */
sealed class Outcome {
    data class Done(val value: String, val took: Duration) : Outcome()
    data class Failed(val reason: String, val attempts: Int) : Outcome()
    object Skipped : Outcome()
}

interface Clock {
    fun now(): Instant
}

object SystemClock : Clock {
    override fun now(): Instant = Instant.now()
}

class FixedClock(private var current: Instant) : Clock {
    override fun now(): Instant = current

    fun advance(by: Duration) {
        current = current.plus(by)
    }
}

data class Job(
    val name: String,
    val priority: Priority = Priority.NORMAL,
    val retries: Int = 0,
    val work: () -> String,
) {
    init {
        require(name.isNotBlank()) { "a job needs a name" }
    }

    fun describe(): String = when (priority) {
        Priority.LOW -> "$name (whenever)"
        Priority.NORMAL -> name
        Priority.HIGH -> "$name (urgent)"
    }
}

class JobFailure(message: String, cause: Throwable? = null) : Exception(message, cause)

class Scheduler(private val clock: Clock = SystemClock) {
    private val queue = PriorityQueue<Job>(compareByDescending<Job> { it.priority.weight }.thenBy { it.name })
    private val results = mutableMapOf<String, Outcome>()
    private val listeners = mutableListOf<(String, Outcome) -> Unit>()

    val pending: Int
        get() = queue.size

    var paused: Boolean = false
        private set

    constructor(clock: Clock, jobs: List<Job>) : this(clock) {
        jobs.forEach { submit(it) }
    }

    fun submit(job: Job) {
        if (results.containsKey(job.name)) {
            throw IllegalArgumentException("job ${job.name} already ran")
        }
        queue.add(job)
    }

    fun onFinished(listener: (String, Outcome) -> Unit) {
        listeners += listener
    }

    fun pause() {
        paused = true
    }

    fun resume() {
        paused = false
    }

    fun runAll(): Map<String, Outcome> {
        while (queue.isNotEmpty() && !paused) {
            val job = queue.poll() ?: break
            val outcome = runOne(job)
            results[job.name] = outcome
            for (listener in listeners) {
                listener(job.name, outcome)
            }
        }
        return results.toMap()
    }

    private fun runOne(job: Job): Outcome {
        var attempt = 0
        var lastError: String? = null
        do {
            attempt++
            val started = clock.now()
            try {
                val value = job.work()
                return Outcome.Done(value, Duration.between(started, clock.now()))
            } catch (failure: JobFailure) {
                lastError = failure.message
            } catch (other: RuntimeException) {
                lastError = "unexpected: ${other.message}"
                break
            } finally {
                if (clock is FixedClock) clock.advance(Duration.ofSeconds(1))
            }
        } while (attempt <= job.retries)
        return Outcome.Failed(lastError ?: "unknown", attempt)
    }

    fun summary(): String {
        val done = results.values.count { it is Outcome.Done }
        val failed = results.values.filterIsInstance<Outcome.Failed>()
        val skipped = results.values.count { it == Outcome.Skipped }
        val worst = failed.maxByOrNull { it.attempts }
        return buildString {
            append("done $done, failed ${failed.size}, skipped $skipped")
            if (worst != null) {
                append("; worst: ${worst.reason} after ${worst.attempts}")
            }
        }
    }

    companion object {
        const val DEFAULT_RETRIES = 2

        fun of(vararg jobs: Job): Scheduler {
            val scheduler = Scheduler()
            for (job in jobs) scheduler.submit(job)
            return scheduler
        }
    }
}

/** Runs jobs in rounds of at most [size], longest names first within a round. */
class Batches(private val size: Int) {
    fun split(jobs: List<Job>): List<List<Job>> {
        val rounds = mutableListOf<List<Job>>()
        var index = 0
        while (index < jobs.size) {
            val end = minOf(index + size, jobs.size)
            rounds.add(jobs.subList(index, end).sortedByDescending { it.name.length })
            index = end
        }
        return rounds
    }

    inner class Counter {
        private var seen = 0

        fun count(round: List<Job>): Int {
            seen += round.size
            return seen
        }
    }
}

fun Outcome.label(): String = when (this) {
    is Outcome.Done -> "done: $value"
    is Outcome.Failed -> "failed after $attempts: $reason"
    Outcome.Skipped -> "skipped"
}

fun <T : Comparable<T>> largest(items: Iterable<T>): T? {
    var best: T? = null
    for (item in items) {
        val current = best
        if (current == null || item > current) best = item
    }
    return best
}

fun parseDuration(text: String): Duration? {
    val trimmed = text.trim()
    if (trimmed.isEmpty()) return null
    val unit = trimmed.last()
    val amount = try {
        trimmed.dropLast(1).toLong()
    } catch (e: NumberFormatException) {
        return null
    }
    return when (unit) {
        's' -> Duration.ofSeconds(amount)
        'm' -> Duration.ofMinutes(amount)
        'h' -> Duration.ofHours(amount)
        else -> null
    }
}

fun retryDelays(base: Duration, count: Int): List<Duration> {
    fun double(d: Duration): Duration = d.multipliedBy(2)

    val delays = ArrayList<Duration>(count)
    var next = base
    repeat(count) {
        delays.add(next)
        next = double(next)
    }
    return delays
}

fun score(outcomes: Collection<Outcome>): Int {
    var total = 0
    outcomes.forEach { outcome ->
        total += when (outcome) {
            is Outcome.Done -> if (outcome.took.seconds < 5) 3 else 2
            is Outcome.Failed -> -outcome.attempts
            Outcome.Skipped -> 0
        }
    }
    return max(total, 0)
}

fun main(args: Array<String>) {
    val clock = FixedClock(Instant.EPOCH)
    val scheduler = Scheduler(clock)
    var flaky = 0
    scheduler.submit(Job("build", Priority.HIGH) { "built" })
    scheduler.submit(Job("flaky", retries = Scheduler.DEFAULT_RETRIES) {
        flaky++
        if (flaky < 2) throw JobFailure("try again") else "finally"
    })
    scheduler.submit(Job("lint", Priority.LOW, work = { throw IllegalStateException("no linter") }))
    scheduler.onFinished { name, outcome -> println("$name -> ${outcome.label()}") }

    val watcher = object : Clock {
        override fun now(): Instant = clock.now().plusMillis(1)
    }
    println("watcher says ${watcher.now()}")

    val results = scheduler.runAll()
    println(scheduler.summary())
    println("score ${score(results.values)}")

    val delays = retryDelays(parseDuration(args.firstOrNull() ?: "1s") ?: Duration.ofSeconds(1), 3)
    for ((index, delay) in delays.withIndex()) {
        println("retry $index after $delay")
    }
    val names = results.keys.map { it.uppercase() }.filter { it.length > 3 }
    println(largest(names) ?: "none")

    val batches = Batches(2)
    val counter = batches.Counter()
    batches.split(listOf(Job("a") { "1" }, Job("bb") { "2" }, Job("ccc") { "3" })).forEach { round ->
        println("round of ${round.size}, ${counter.count(round)} so far")
    }
}
