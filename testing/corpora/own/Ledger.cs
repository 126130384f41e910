using System;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;
using System.Text;

namespace Quorvell.Samples.Ledger
{
    /// <summary>What kind of money movement an entry records.</summary>
    public enum EntryKind
    {
        Deposit,
        Withdrawal,
        Transfer,
        Fee,
    }

    public interface IClock
    {
        DateTime Now { get; }
    }

    public sealed class FixedClock : IClock
    {
        private DateTime current;

        public FixedClock(DateTime start)
        {
            current = start;
        }

        public DateTime Now => current;

        public void Advance(TimeSpan by) => current = current.Add(by);
    }

    public readonly struct Money : IComparable<Money>
    {
        public Money(long cents, string currency)
        {
            Cents = cents;
            Currency = currency;
        }

        public long Cents { get; }
        public string Currency { get; }

        public static Money operator +(Money a, Money b)
        {
            if (a.Currency != b.Currency)
            {
                throw new InvalidOperationException($"cannot add {a.Currency} to {b.Currency}");
            }
            return new Money(a.Cents + b.Cents, a.Currency);
        }

        public static Money operator -(Money a) => new Money(-a.Cents, a.Currency);

        public int CompareTo(Money other) => Cents.CompareTo(other.Cents);

        public override string ToString() =>
            string.Format(CultureInfo.InvariantCulture, "{0}.{1:D2} {2}", Cents / 100, Math.Abs(Cents % 100), Currency);
    }

    public record Entry(DateTime When, EntryKind Kind, Money Amount, string Note);

    public class LedgerException : Exception
    {
        public LedgerException(string message) : base(message) { }
        public LedgerException(string message, Exception inner) : base(message, inner) { }
    }

    public abstract class Account
    {
        protected readonly List<Entry> entries = new List<Entry>();

        protected Account(string name, string currency)
        {
            Name = name;
            Currency = currency;
        }

        public string Name { get; }
        public string Currency { get; }

        public event Action<Entry> Recorded;

        public Money Balance
        {
            get
            {
                var total = new Money(0, Currency);
                foreach (var entry in entries)
                {
                    total = total + Signed(entry);
                }
                return total;
            }
        }

        protected abstract bool Allows(Money after);

        public void Record(Entry entry)
        {
            var after = Balance + Signed(entry);
            if (!Allows(after))
            {
                throw new LedgerException($"{Name} would go to {after}");
            }
            entries.Add(entry);
            Recorded?.Invoke(entry);
        }

        private static Money Signed(Entry entry)
        {
            switch (entry.Kind)
            {
                case EntryKind.Deposit:
                    return entry.Amount;
                case EntryKind.Withdrawal:
                case EntryKind.Fee:
                    return -entry.Amount;
                case EntryKind.Transfer:
                    return entry.Note.StartsWith("in:") ? entry.Amount : -entry.Amount;
                default:
                    throw new ArgumentOutOfRangeException(nameof(entry));
            }
        }

        public IEnumerable<Entry> Between(DateTime from, DateTime to)
        {
            foreach (var entry in entries)
            {
                if (entry.When < from) continue;
                if (entry.When >= to) yield break;
                yield return entry;
            }
        }
    }

    public class CheckingAccount : Account
    {
        private readonly long overdraft;

        public CheckingAccount(string name, string currency, long overdraft = 0) : base(name, currency)
        {
            this.overdraft = overdraft;
        }

        protected override bool Allows(Money after) => after.Cents >= -overdraft;
    }

    public class SavingsAccount : Account
    {
        public SavingsAccount(string name, string currency) : base(name, currency) { }

        protected override bool Allows(Money after) => after.Cents >= 0;

        public Money Interest(double rate, int months)
        {
            double balance = Balance.Cents;
            for (int month = 0; month < months; month++)
            {
                balance += balance * rate / 12.0;
            }
            return new Money((long)Math.Round(balance) - Balance.Cents, Currency);
        }
    }

    public class Ledger
    {
        private readonly Dictionary<string, Account> accounts = new Dictionary<string, Account>();
        private readonly IClock clock;
        private int failures;

        public Ledger(IClock clock)
        {
            this.clock = clock;
        }

        public int Failures => failures;

        public T Open<T>(T account) where T : Account
        {
            if (accounts.ContainsKey(account.Name))
            {
                throw new LedgerException($"{account.Name} is open already");
            }
            accounts[account.Name] = account;
            return account;
        }

        public bool TryTransfer(string from, string to, Money amount)
        {
            try
            {
                var source = Find(from);
                var target = Find(to);
                source.Record(new Entry(clock.Now, EntryKind.Transfer, amount, "out:" + to));
                target.Record(new Entry(clock.Now, EntryKind.Transfer, amount, "in:" + from));
                return true;
            }
            catch (LedgerException)
            {
                failures++;
                return false;
            }
            catch (InvalidOperationException e) when (e.Message.Contains("cannot add"))
            {
                failures++;
                throw new LedgerException("currencies differ", e);
            }
            finally
            {
                if (clock is FixedClock fixedClock)
                {
                    fixedClock.Advance(TimeSpan.FromMinutes(1));
                }
            }
        }

        private Account Find(string name)
        {
            if (!accounts.TryGetValue(name, out var account))
            {
                throw new LedgerException($"no account {name}");
            }
            return account;
        }

        public string Report()
        {
            var text = new StringBuilder();
            var ordered = accounts.Values.OrderByDescending(a => a.Balance).ThenBy(a => a.Name);
            foreach (var account in ordered)
            {
                string kind = account switch
                {
                    SavingsAccount => "savings",
                    CheckingAccount => "checking",
                    _ => "other",
                };
                text.AppendLine($"{account.Name,-10} {kind,-9} {account.Balance}");
            }
            return text.ToString();
        }

        public static Money Parse(string text, string currency)
        {
            var parts = text.Split('.');
            long cents = 0;
            int index = 0;
            while (index < parts.Length && index < 2)
            {
                if (!long.TryParse(parts[index], NumberStyles.None, CultureInfo.InvariantCulture, out var number))
                {
                    throw new FormatException($"not an amount: {text}");
                }
                cents = index == 0 ? number * 100 : cents + number;
                index++;
            }
            return new Money(cents, currency);
        }
    }

    public static class Program
    {
        public static int Main(string[] args)
        {
            var clock = new FixedClock(new DateTime(2024, 1, 1));
            var ledger = new Ledger(clock);
            var checking = ledger.Open(new CheckingAccount("main", "EUR", overdraft: 5000));
            var savings = ledger.Open(new SavingsAccount("rainy", "EUR"));
            var log = new List<string>();
            checking.Recorded += entry => log.Add($"main: {entry.Kind} {entry.Amount}");
            savings.Recorded += delegate (Entry entry) { log.Add($"rainy: {entry.Kind}"); };

            checking.Record(new Entry(clock.Now, EntryKind.Deposit, Ledger.Parse("120.50", "EUR"), "salary"));
            Func<string, Money> euros = text => Ledger.Parse(text, "EUR");
            foreach (var amount in new[] { "20", "30.25", "500" })
            {
                if (!ledger.TryTransfer("main", "rainy", euros(amount)))
                {
                    Console.WriteLine($"transfer of {amount} refused");
                }
            }

            int shown = 0;
            do
            {
                Console.WriteLine(log[shown]);
                shown++;
            } while (shown < log.Count);

            Console.Write(ledger.Report());
            Console.WriteLine($"interest in a year: {savings.Interest(0.03, 12)}");
            var large = savings.Between(DateTime.MinValue, DateTime.MaxValue).Where(e => e.Amount.Cents > 2500).Count();
            return ledger.Failures + large > 0 ? 0 : 1;
        }
    }
}
